#include "platform/files.h"

#include <cerrno>
#include <utility>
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

void writeAtSignal(std::FILE* file, std::string_view text)
{
    if (file == nullptr) return;
    // fileno reads the descriptor the stream holds and takes no lock.
    const int fd = ::fileno(file);
    while (fd >= 0 && !text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

FileHandle openTemporaryFile()
{
    return FileHandle(std::tmpfile());
}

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

}  // namespace platform
