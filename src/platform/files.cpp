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
