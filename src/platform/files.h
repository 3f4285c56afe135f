#pragma once
// The file system as the program needs it: existence, directories, time
// stamps, the type of the volume that holds the mirror, and owned streams.

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// Writes text to the descriptor of an open stream that keeps no buffer,
// with async-signal-safe calls only. Nothing when file is null.
void writeAtSignal(std::FILE* file, std::string_view text);
// An anonymous temporary file, removed when closed.
FileHandle openTemporaryFile();

bool fileExists(const std::string& name);
bool isDirectory(const std::string& name);
// Creates one directory with the given permission bits; 0 on success, else errno.
int makeDirectory(const std::string& name, unsigned mode);
// The modification time of a file, if it exists.
std::optional<std::time_t> fileModificationTime(const std::string& name);
// Sets access and modification time; false when that fails.
bool setFileTimes(const std::string& name, std::time_t accessed, std::time_t modified);
// The file-system type of the volume that holds path ("vfat", "msdos", "ext4",
// ...), or empty when it cannot be told.
std::string fileSystemType(const std::string& path);

// Test seam: replaces the file-system type query; returns the previous one.
// An empty function restores the real query.
using FileSystemTypeFn = std::function<std::string(const std::string&)>;
FileSystemTypeFn setFileSystemTypeQuery(FileSystemTypeFn fn);

}  // namespace platform
