#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

FileHandle openFile(const std::string& name, const char* mode)
{
    return FileHandle(std::fopen(name.c_str(), mode));
}

FileHandle openWriteThrough(const std::string& name, const char* mode)
{
    FileHandle file = openFile(name, mode);
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

FileHandle openTemporaryFile()
{
    return FileHandle(std::tmpfile());
}

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr std::size_t kStagedBuffer = 64 * 1024;
constexpr int kNameAttempts = 100;

// The length of ahead up to and including its first stop1 or stop2, or all
// of it when neither occurs.
std::size_t upToStop(std::string_view ahead, char stop1, char stop2)
{
    if (stop1 == stop2) {
        const void* found = std::memchr(ahead.data(), stop1, ahead.size());
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - ahead.data()) + 1 : ahead.size();
    }
    // One pass for both: a search per stop would scan far past the nearer one.
    for (std::size_t i = 0; i < ahead.size(); ++i)
        if (ahead[i] == stop1 || ahead[i] == stop2) return i + 1;
    return ahead.size();
}

bool& unnamedFilesAllowed()
{
    static bool allowed = true;
    return allowed;
}

std::string directoryOf(const std::string& target)
{
    const auto slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return target.substr(0, slash);
}

// A name in dir that no file of the mirror is given: hidden, marked with
// the process, numbered.
std::string stagingName(const std::string& dir)
{
    static unsigned long counter = 0;
    return dir + "/.quillmere-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".part";
}

// Takes bytes from stream up to and including the first stop1 or stop2, at
// most limit of them, or to the end of the data, handing them to sink in
// spans; the number taken. Whole buffered spans at a time where the library
// shows its buffer, one byte at a time otherwise.
template <typename Sink>
std::size_t takeLine(std::FILE* stream, std::size_t limit, char stop1, char stop2, Sink&& sink)
{
    std::size_t taken = 0;
    while (taken < limit) {
        std::string_view ahead = peekBuffered(stream);
        if (ahead.empty()) {
            // Nothing buffered: one byte through the library, which refills.
            const int c = getc_unlocked(stream);
            if (c == EOF) break;
            const char byte = static_cast<char>(c);
            sink(&byte, 1);
            ++taken;
            if (byte == stop1 || byte == stop2) break;
            continue;
        }
        ahead = ahead.substr(0, limit - taken);
        const std::size_t take = upToStop(ahead, stop1, stop2);
        sink(ahead.data(), take);
        skipBuffered(stream, take);
        taken += take;
        const char last = ahead[take - 1];
        if (last == stop1 || last == stop2) break;
    }
    return taken;
}

}  // namespace

std::string_view peekBuffered(std::FILE* stream)
{
#if defined(__GLIBC__)
    const char* from = stream->_IO_read_ptr;
    const char* to = stream->_IO_read_end;
    if (from && to > from) return {from, static_cast<std::size_t>(to - from)};
#else
    (void)stream;
#endif
    return {};
}

void skipBuffered(std::FILE* stream, std::size_t n)
{
    // Exactly what n calls of getc_unlocked do, which move the same pointer.
#if defined(__GLIBC__)
    stream->_IO_read_ptr += n;
#else
    (void)stream;
    (void)n;
#endif
}

std::size_t readStreamLine(std::FILE* stream, std::string& line, std::size_t size, char stop1, char stop2)
{
    line.clear();
    if (size == 0 || !stream) return 0;
    return takeLine(stream, size - 1, stop1, stop2, [&](const char* bytes, std::size_t n) { line.append(bytes, n); });
}

std::size_t copyStreamLine(std::FILE* from, std::FILE* to, std::size_t limit, char stop1, char stop2, char& last)
{
    if (!from) return 0;
    return takeLine(from, limit, stop1, stop2, [&](const char* bytes, std::size_t n) {
        if (to) fwrite_unlocked(bytes, 1, n, to);
        last = bytes[n - 1];
    });
}

void writeStream(std::FILE* stream, std::string_view text)
{
    if (stream && !text.empty()) fwrite_unlocked(text.data(), 1, text.size(), stream);
}

std::uint64_t copyStream(std::FILE* from, std::FILE* to)
{
    std::vector<char> block(kCopyBlock);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), from);
        if (got == 0) break;
        total += got;
        if (to) std::fwrite(block.data(), 1, got, to);
    }
    return total;
}

bool StagedFile::open(const std::string& target)
{
    discard();
    target_ = target;
    const std::string dir = directoryOf(target);
    int fd = -1;
#ifdef O_TMPFILE
    if (unnamedFilesAllowed()) fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
#endif
    for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
        std::string name = stagingName(dir);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) named_ = std::move(name);
        else if (errno != EEXIST) break;
    }
    if (fd < 0) return false;

    std::FILE* stream = ::fdopen(fd, "wb");
    if (!stream) {
        const int error = errno;
        ::close(fd);
        discard();
        errno = error;
        return false;
    }
    std::setvbuf(stream, nullptr, _IOFBF, kStagedBuffer);
    stream_.reset(stream);
    return true;
}

bool StagedFile::commit()
{
    if (!stream_) return false;
    std::FILE* stream = stream_.get();
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    if (ok && named_.empty()) {
        // An unnamed file gets a name only now that it is whole; link() never
        // replaces, so it takes a fresh name and rename() moves it over.
        ok = false;
        const std::string proc = "/proc/self/fd/" + std::to_string(::fileno(stream));
        const std::string dir = directoryOf(target_);
        for (int attempt = 0; !ok && attempt < kNameAttempts; ++attempt) {
            std::string name = stagingName(dir);
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                (errno != EEXIST && ::linkat(::fileno(stream), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
                named_ = std::move(name);
                ok = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    if (ok) ok = ::rename(named_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        discard();
        return false;
    }
    named_.clear();
    stream_.reset();
    return true;
}

void StagedFile::discard()
{
    stream_.reset();
    if (!named_.empty()) ::unlink(named_.c_str());
    named_.clear();
}

bool setUnnamedFilesAllowed(bool allowed) { return std::exchange(unnamedFilesAllowed(), allowed); }

bool fileExists(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

bool isDirectory(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int makeDirectory(const std::string& name, unsigned mode)
{
    return ::mkdir(name.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

std::optional<std::time_t> fileModificationTime(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtime;
}

bool setFileTimes(const std::string& name, std::time_t accessed, std::time_t modified)
{
    struct timespec times[2] = {{accessed, 0}, {modified, 0}};
    return ::utimensat(AT_FDCWD, name.c_str(), times, 0) == 0;
}

namespace {
FileSystemTypeFn& typeQuery()
{
    static FileSystemTypeFn fn;
    return fn;
}

std::string statfsType(const std::string& path)
{
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return {};
    switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC: return "vfat";
    case EXT4_SUPER_MAGIC: return "ext4";
    case TMPFS_MAGIC: return "tmpfs";
    case 0x794c7630UL: return "overlay";
    case 0x9123683eUL: return "btrfs";
    case 0x58465342UL: return "xfs";
    case NFS_SUPER_MAGIC: return "nfs";
    default: return "other";
    }
}
}  // namespace

std::string fileSystemType(const std::string& path)
{
    if (typeQuery()) return typeQuery()(path);
    return statfsType(path);
}

FileSystemTypeFn setFileSystemTypeQuery(FileSystemTypeFn fn) { return std::exchange(typeQuery(), std::move(fn)); }

int makeWritableDirectory(const std::string& path, unsigned mode)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        if (!directory.empty() && !isDirectory(directory)) {
            if (fileExists(directory)) return ENOTDIR;
            if (::mkdir(directory.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
        }
        if (slash == std::string::npos) break;
    }
    return ::access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace platform
