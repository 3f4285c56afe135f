#pragma once
// The file system as the program needs it: existence, directories, time
// stamps, the type of the volume that holds the mirror, and owned streams.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/descriptor.h"

namespace platform {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept
    {
        if (f) std::fclose(f);
    }
};
// A stdio stream closed exactly once, when its handle goes.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle openFile(const std::string& name, const char* mode);
// openFile for a file that must hold everything written to it at any
// moment, even when the process is ended without flushing its streams:
// the stream keeps no buffer, so each write reaches the file as it is made.
FileHandle openWriteThrough(const std::string& name, const char* mode);
// An anonymous temporary file, removed when closed.
FileHandle openTemporaryFile();

// The bytes of one response as they arrive, read back afterwards through a
// stream. A body of up to kSpoolMemoryLimit bytes stays in memory; past that
// it moves into an anonymous temporary file, so a body of any size can be
// held. Either way the stream reads, seeks and tells positions without a
// system call for the bytes it has buffered, and keeps NUL bytes as data.
class BodySpool {
public:
    static constexpr std::size_t kSpoolMemoryLimit = 256 * 1024;

    BodySpool();
    ~BodySpool();
    BodySpool(const BodySpool&) = delete;
    BodySpool& operator=(const BodySpool&) = delete;

    // Adds bytes at the end; false when they could not be kept (no temporary
    // file could be made or written), and from then on.
    bool append(std::string_view bytes);
    // Room at the end for up to n bytes (fewer past the limit), to be filled
    // by a read and then kept with keep(), which saves copying them.
    std::span<char> room(std::size_t n);
    // Keeps the first n bytes of the room last given, as append does.
    bool keep(std::size_t n);
    // Whether the bytes went to the temporary file.
    bool spilled() const;
    // The bytes appended so far.
    std::size_t size() const;
    // A read-only stream over everything appended, at its first byte; the
    // spool is empty afterwards. Null when the stream cannot be made.
    FileHandle reader();

    struct Store;  // the bytes, and the reader's place in them

private:
    std::unique_ptr<Store> store_;
};

bool fileExists(const std::string& name);
bool isDirectory(const std::string& name);
// True when nothing is at name because it, or a directory on the way, is not
// there (an unreadable directory is not taken for a missing one).
bool pathIsMissing(const std::string& name);
// 0 when name is a file this process can open to read, else the system's
// error number (EISDIR for a directory, which opens but holds no lines).
int readableFileError(const std::string& name);
// Creates one directory with the given permission bits; 0 on success, else errno.
int makeDirectory(const std::string& name, unsigned mode);

// What makeFileDirectories did on the way to a file.
struct DirectoriesMade {
    int made = 0;        // directories that were missing and are there now
    std::string failed;  // the one that could not be made; empty when none failed
    int error = 0;       // why it could not be made (errno); 0 when none failed
    bool link = false;   // failed is a symbolic link that was not followed (beneath.h)
};
// The directories on the way to path that makeFileDirectories may make are
// those ending at a "/" found from this position on: a leading "/" and a
// drive's root ("C:/") are never made.
std::size_t directoriesStart(std::string_view path);
// Makes, from the top down and with mode, each missing directory on the way
// to the file at path; the file itself is left alone. Stops at the first
// directory that cannot be made and tells which and why. Nothing is
// reported: what a failure means to the run is the caller's to say.
DirectoriesMade makeFileDirectories(std::string_view path, unsigned mode);
// The modification time of a file, if it exists.
std::optional<std::time_t> fileModificationTime(const std::string& name);
// Sets access and modification time (of a symbolic link itself, never of
// what it points at); false when that fails.
bool setFileTimes(const std::string& name, std::time_t accessed, std::time_t modified);
// The bytes the C library has read into stream's buffer and not yet handed
// out, to look at without taking them; empty when there are none or the
// library does not show its buffer. Valid until the stream is next used.
std::string_view peekBuffered(std::FILE* stream);
// Takes the first n of the bytes peekBuffered showed, as reading them would.
void skipBuffered(std::FILE* stream, std::size_t n);

// Reads from stream into line (replacing what it held) up to and including
// the first stop1 or stop2, at most size - 1 bytes, or to the end of the
// data; NUL bytes are data. Returns the number of bytes stored. Scans the
// stream's own buffer a block at a time, so the stream's position is always
// exactly after the bytes returned and other readers of it stay in step.
std::size_t readStreamLine(std::FILE* stream, std::string& line, std::size_t size, char stop1, char stop2);
// The same line, at most limit bytes, copied straight to `to` (none: null)
// instead of into a buffer; the number of bytes taken, the last of them in
// last (left alone when none was taken).
std::size_t copyStreamLine(std::FILE* from, std::FILE* to, std::size_t limit, char stop1, char stop2, char& last);
// Writes text to stream (none: null) through its buffer. The program has one
// thread, so the stream's lock is not taken.
void writeStream(std::FILE* stream, std::string_view text);

// A file written in the directory of its target and moved over the target
// only by commit(): until then the target keeps what it held. Where the file
// system has unnamed files the data lives in one, so a process killed on the
// way leaves nothing behind; elsewhere it is a hidden named file beside the
// target, removed by discard().
//
// Below its root (beneath.h) the target's directory is opened without
// following a symbolic link, and every name is then made in that directory
// alone: nothing is written through a link. Where an unnamed file cannot be
// named (not root, and no /proc) its bytes go into a named file beside the
// target, which takes the target's place. A handler that ends the process
// removes the staging names that exist (removeStagingFiles).
// An unnamed file in directory for a StagedFile to take, made ahead of the
// save; one never taken vanishes without a trace. Invalid where the file
// system has no unnamed files, or they cannot be named here.
// With opened, the directory it was made in is handed over too, for the
// StagedFile that takes the file, which then need not open it again.
Descriptor makeUnnamedFile(const std::string& directory, std::string_view root = {}, Descriptor* opened = nullptr);

class StagedFile {
public:
    StagedFile() = default;
    // A file whose directory, when it lies below root, is opened without
    // following a symbolic link below root.
    explicit StagedFile(std::string_view root);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Makes the file for target; false (errno set) when none can be made.
    // An unnamed file made ahead in target's directory (makeUnnamedFile) is
    // taken instead of making one, in the directory opened with it when
    // that is given. A symbolic link met below the root fails it with ELOOP,
    // and refusedLink() names the link.
    bool open(const std::string& target, Descriptor madeAhead = {}, Descriptor madeAheadDirectory = {});
    const std::string& refusedLink() const { return link_; }
    // The stream to write to; null unless open.
    std::FILE* stream() const { return stream_.get(); }
    // The access and modification times the copy is to carry once in place.
    void setTimes(std::time_t accessed, std::time_t modified);
    // Flushes the data, stamps the times set and puts it in place of the
    // target. false (errno set) when a write or the move failed; the
    // target is then untouched and the staged data gone.
    bool commit();
    // Drops the staged data; the target stays as it was.
    void discard();

private:
    int createNamed();
    bool placeUnnamed(bool& placed);

    // The stream writes through this descriptor; -1 drops what it writes.
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    FileHandle stream_;
    std::string root_;
    std::string target_;
    Descriptor dir_;     // the target's directory
    std::string name_;   // the target's name in it
    std::string named_;  // the staging name in dir_; empty while the file has none
    int slot_ = -1;      // where named_ is recorded for removeStagingFiles
    std::string link_;
    std::optional<std::pair<std::time_t, std::time_t>> times_;
};

// Removes every staging name that exists now, with async-signal-safe calls
// only: for an end of the process that unwinds nothing (a signal's handler,
// an exit from deep in a save), which would leave them in the mirror.
void removeStagingFiles() noexcept;

// Test seam: with false, StagedFile uses its named fallback, as on a file
// system without unnamed files. Returns the previous setting.
bool setUnnamedFilesAllowed(bool allowed);
// Test seam: with false, an unnamed file cannot be named by its descriptor,
// as in a process that is not root and has no /proc; true also forgets that
// naming was found impossible. Returns the previous setting.
bool setNamingByDescriptorAllowed(bool allowed);

// The file-system type of the volume that holds path ("vfat", "msdos", "ext4",
// ...), or empty when it cannot be told.
std::string fileSystemType(const std::string& path);

// Test seam: replaces the file-system type query; returns the previous one.
// An empty function restores the real query.
using FileSystemTypeFn = std::function<std::string(const std::string&)>;
FileSystemTypeFn setFileSystemTypeQuery(FileSystemTypeFn fn);

// Makes path and every missing directory above it (with mode), then checks
// that files can be created in it. 0 when they can, else the errno that
// tells why not.
int makeWritableDirectory(const std::string& path, unsigned mode);

}  // namespace platform
