#include "platform/block_output.h"

#include <signal.h>
#include <unistd.h>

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
    used_.store(0, std::memory_order_relaxed);
    error_.store(0, std::memory_order_relaxed);
    closing_ = {};
    fd_.store(fd, std::memory_order_release);
}

void BlockOutput::detach()
{
    if (!attached()) return;
    const SignalsHeld held;
    put(block_.get(), used_.load(std::memory_order_relaxed));
    used_.store(0, std::memory_order_relaxed);
    closing_ = {};
    fd_.store(-1, std::memory_order_release);
}

void BlockOutput::commit(std::size_t n, std::string_view closing)
{
    const SignalsHeld held;
    commit(n);
    closing_ = closing;
}

char* BlockOutput::reserve(std::size_t n)
{
    if (n > kBlockSize) return nullptr;
    if (used_.load(std::memory_order_relaxed) + n > kBlockSize) flush();
    return block_.get() + used_.load(std::memory_order_relaxed);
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
    put(block_.get(), used_.load(std::memory_order_relaxed));
    put(unit.data(), unit.size());
    used_.store(0, std::memory_order_release);
}

void BlockOutput::flush()
{
    const std::size_t used = used_.load(std::memory_order_relaxed);
    if (used == 0 || !attached()) return;
    const SignalsHeld held;
    put(block_.get(), used);
    used_.store(0, std::memory_order_release);
}

void BlockOutput::flushAtSignal(std::string_view last) const noexcept
{
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0 || error_.load(std::memory_order_acquire) != 0) return;
    if (writeAll(fd, block_.get(), used_.load(std::memory_order_acquire)) != 0) return;
    if (writeAll(fd, closing_.data(), closing_.size()) != 0) return;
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
