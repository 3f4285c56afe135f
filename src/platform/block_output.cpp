#include "platform/block_output.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Async-signal-safe. 0 when all of data is written, else the errno of the
// write that failed (a write that takes nothing counts as an I/O error).
int writeAll(int fd, const char* data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// While a block is being written no handler may run: it would write the
// block again, or write its trailer into the middle of it.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

void BlockOutput::put(const char* data, std::size_t size)
{
    if (error() != 0) return;
    if (const int failed = writeAll(fd_.load(std::memory_order_relaxed), data, size); failed != 0)
        error_.store(failed, std::memory_order_relaxed);
}

void BlockOutput::attach(int fd)
{
    detach();
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
    state_.store(0, std::memory_order_relaxed);
    closings_[0].size = 0;
    error_.store(0, std::memory_order_relaxed);
    fd_.store(fd, std::memory_order_release);
}

void BlockOutput::detach()
{
    if (!attached()) return;
    const SignalsHeld held;
    put(block_.get(), used());
    fd_.store(-1, std::memory_order_release);
    state_.store(0, std::memory_order_relaxed);
    closings_[0].size = 0;
}

void BlockOutput::commit(std::size_t n, std::string_view closing)
{
    const std::uint64_t state = state_.load(std::memory_order_relaxed);
    const std::uint64_t next = (state & kClosingBit) ^ kClosingBit;
    Closing& filled = closings_[next != 0 ? 1 : 0];
    filled.size = std::min(closing.size(), kClosingRoom);
    std::memcpy(filled.text, closing.data(), filled.size);
    state_.store(next | ((state & ~kClosingBit) + n), std::memory_order_release);
}

char* BlockOutput::reserve(std::size_t n)
{
    if (n > kBlockSize) return nullptr;
    if (used() + n > kBlockSize) flush();
    return block_.get() + used();
}

void BlockOutput::write(std::string_view unit)
{
    if (!attached()) return;
    if (char* room = reserve(unit.size())) {
        std::memcpy(room, unit.data(), unit.size());
        commit(unit.size());
        return;
    }
    const SignalsHeld held;
    put(block_.get(), used());
    put(unit.data(), unit.size());
    setUsed(0);
}

void BlockOutput::flush()
{
    const std::size_t held = used();
    if (held == 0 || !attached()) return;
    const SignalsHeld heldOff;
    put(block_.get(), held);
    setUsed(0);
}

void BlockOutput::flushAtSignal(std::string_view last) const noexcept
{
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0 || error_.load(std::memory_order_acquire) != 0) return;
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    const Closing& closing = closings_[(state & kClosingBit) != 0 ? 1 : 0];
    if (writeAll(fd, block_.get(), static_cast<std::size_t>(state & ~kClosingBit)) != 0) return;
    if (writeAll(fd, closing.text, closing.size) != 0) return;
    writeAll(fd, last.data(), last.size());
}

void BufferedFile::open(FileHandle file)
{
    close();
    file_ = std::move(file);
    if (file_) out_.attach(::fileno(file_.get()));
}

int BufferedFile::close()
{
    if (!file_) return 0;
    out_.detach();
    int error = out_.error();
    // The stream itself holds nothing: its close can still fail (a file
    // system that writes only then), and that too loses the file.
    if (std::fclose(file_.release()) != 0 && error == 0) error = errno;
    return error;
}

std::FILE* BufferedFile::flushedStream()
{
    out_.flush();
    return file_.get();
}

}  // namespace platform
