#pragma once
// Output held in a block of its own and written to its descriptor a block at
// a time, in whole units (a map line, a screen line). A handler that ends the
// process can still write every unit handed over so far: a unit that was
// being added when the signal came is lost whole, never half, and a block
// that was being written when it came is not written twice.
//
// A write that fails stops the output for good, as a stream's error would:
// a later block written after a gap would pass for a whole file. error()
// keeps the system's reason for whoever reports it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files.h"

namespace platform {

class BlockOutput {
public:
    // Each open output keeps one block for the whole run, so it counts in
    // the peak memory; at this size the maps and the output of a large run
    // still take only a write for every few hundred lines.
    static constexpr std::size_t kBlockSize = 16 * 1024;

    BlockOutput() = default;
    ~BlockOutput() { detach(); }
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;

    // Starts holding output for fd, which stays the caller's to close.
    void attach(int fd);
    // Writes what is held, then lets go of the descriptor.
    void detach();
    bool attached() const { return fd_.load(std::memory_order_relaxed) >= 0; }

    // Room for a unit of at most n bytes after the units held, writing those
    // out first when the block has too little left; null when n is more than
    // a block. Nothing is held until commit.
    char* reserve(std::size_t n);
    // The first n bytes at reserve's pointer become a unit.
    void commit(std::size_t n) { state_.store(state_.load(std::memory_order_relaxed) + n, std::memory_order_release); }
    // commit, and closing (at most kClosingRoom bytes) becomes what
    // flushAtSignal writes after the units: both at once, so a handler never
    // writes the one without the other (an opened list without its end, or
    // an end without its list). It is forgotten at detach.
    static constexpr std::size_t kClosingRoom = 64;
    void commit(std::size_t n, std::string_view closing);
    // Adds text as one unit; a text longer than a block is written at once.
    void write(std::string_view unit);
    // Whether units are held that are not written yet.
    bool holding() const { return used() > 0; }
    // Writes out the units held.
    void flush();
    // The units held, the closing of the last commit, then last, written
    // with async-signal-safe calls only: for a handler that ends the process.
    // Nothing once detached or failed.
    void flushAtSignal(std::string_view last = {}) const noexcept;
    // The errno of the write that failed; 0 while none has. Kept after
    // detach, until the next attach.
    int error() const { return error_.load(std::memory_order_relaxed); }

private:
    // Writes data unless a write has failed; a failure is kept in error_.
    void put(const char* data, std::size_t size);

    // The length of the complete units at the start of the block, and which
    // of the two closings is the one in force, are one word: a handler reads
    // both at once, with no signal held off while they change. A commit
    // with a closing fills the other closing, then publishes it with its
    // units; the one in force is never written.
    static constexpr std::uint64_t kClosingBit = std::uint64_t{1} << 63;
    std::size_t used() const { return static_cast<std::size_t>(state_.load(std::memory_order_relaxed) & ~kClosingBit); }
    void setUsed(std::size_t n)
    {
        state_.store((state_.load(std::memory_order_relaxed) & kClosingBit) | n, std::memory_order_release);
    }
    struct Closing {
        char text[kClosingRoom] = {};
        std::size_t size = 0;
    };

    std::unique_ptr<char[]> block_;
    // What the handler reads: the descriptor (-1: none), the units and the
    // closing in force, whether a write failed.
    std::atomic<int> fd_{-1};
    std::atomic<std::uint64_t> state_{0};
    std::atomic<int> error_{0};
    Closing closings_[2];
};

// A stream whose writes go through a BlockOutput: the map files. The stream
// itself is only read (by tests) and closed.
class BufferedFile {
public:
    // Takes the stream over; null leaves the file closed.
    void open(FileHandle file);
    // Writes what is held and closes the stream. The errno of the first
    // write or close that failed since open, 0 when none did (also when
    // nothing was open).
    int close();
    explicit operator bool() const { return static_cast<bool>(file_); }

    BlockOutput& output() { return out_; }
    // The stream, with everything written so far in the file: for readers.
    std::FILE* flushedStream();
    void flushAtSignal(std::string_view last = {}) const noexcept { out_.flushAtSignal(last); }

private:
    FileHandle file_;
    BlockOutput out_;  // after file_: written out before the stream closes
};

}  // namespace platform
