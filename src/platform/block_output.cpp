/*
 * Units gather at the start of a memory block, and the count of their bytes is raised only after
 * the bytes are in place. A signal handler reads just the descriptor and that count, so it sees
 * complete units. Normal writes to the descriptor reset the count before signals are let through
 * again, which keeps the handler from repeating them.
 */
#include "platform/block_output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Async-signal-safe. A descriptor that fails drops the rest, as a stream
// would: the run goes on without it.
void writeAll(int fd, const char* data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // A write may take only part of the data: if 100 of 300 bytes went out, the next turn
        // sends the remaining 200.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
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

void BlockOutput::attach(int fd)
{
    detach();
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
    used_.store(0, std::memory_order_relaxed);
    // Stored last, so a handler that sees the descriptor also finds the block allocated and the
    // count at zero.
    fd_.store(fd, std::memory_order_release);
}

void BlockOutput::detach()
{
    if (!attached()) return;
    const SignalsHeld held;
    writeAll(fd_.load(std::memory_order_relaxed), block_.get(), used_.load(std::memory_order_relaxed));
    used_.store(0, std::memory_order_relaxed);
    fd_.store(-1, std::memory_order_release);
}

char* BlockOutput::reserve(std::size_t n)
{
    if (n > kBlockSize) return nullptr;
    // With 16000 bytes held, a 500-byte unit would pass 16384, so the block is emptied and the
    // unit starts at offset 0.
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
    const int fd = fd_.load(std::memory_order_relaxed);
    // The held units go first to keep the output in order.
    writeAll(fd, block_.get(), used_.load(std::memory_order_relaxed));
    writeAll(fd, unit.data(), unit.size());
    used_.store(0, std::memory_order_release);
}

void BlockOutput::flush()
{
    const std::size_t used = used_.load(std::memory_order_relaxed);
    if (used == 0 || !attached()) return;
    const SignalsHeld held;
    writeAll(fd_.load(std::memory_order_relaxed), block_.get(), used);
    used_.store(0, std::memory_order_release);
}

void BlockOutput::flushAtSignal(std::string_view last) const noexcept
{
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0) return;
    writeAll(fd, block_.get(), used_.load(std::memory_order_acquire));
    writeAll(fd, last.data(), last.size());
}

void BufferedFile::open(FileHandle file)
{
    close();
    file_ = std::move(file);
    if (file_) out_.attach(::fileno(file_.get()));
}

void BufferedFile::close()
{
    // Must come before the reset, which closes the descriptor the held units still need.
    out_.detach();
    file_.reset();
}

std::FILE* BufferedFile::flushedStream()
{
    out_.flush();
    return file_.get();
}

}  // namespace platform
