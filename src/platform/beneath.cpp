#include "platform/beneath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

// A directory opened only to be the parent of *at calls: no read right on
// it is needed, and nothing can be read or written through it by mistake.
constexpr int kParentFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// What tests switch off to run the walk where openat2 would serve.
bool openat2Allowed = true;

fs::path normalForm(std::string_view name)
{
    fs::path path = fs::path(name).lexically_normal();
    // "a/b/" names the directory "a/b".
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

fs::path absoluteForm(const fs::path& path)
{
    if (path.is_absolute()) return path;
    std::error_code error;
    const fs::path here = fs::current_path(error);
    return error ? path : (here / path).lexically_normal();
}

std::vector<std::string> componentsOf(std::string_view relative)
{
    std::vector<std::string> parts;
    for (const fs::path& part : fs::path(relative))
        if (!part.empty() && part != ".") parts.push_back(part.string());
    return parts;
}

// The name a message gives the first `count` components below root.
std::string shownName(std::string_view root, const std::vector<std::string>& parts, std::size_t count)
{
    std::string name(root);
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) name += "/" + parts[i];
    return name;
}

bool isLinkAt(int dir, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

BeneathResult failure(int error, std::string link = {})
{
    BeneathResult result;
    result.error = error;
    result.link = std::move(link);
    return result;
}

// The walk a component at a time: each directory opened in its parent with
// O_NOFOLLOW, the last component opened there with flags and O_NOFOLLOW.
// With made, a missing directory on the way is made (mode) and counted, and
// a directory that cannot be made is named in the result's link field's
// stead by failedName.
struct Walk {
    std::string_view root;
    std::vector<std::string> parts;
    int flags = 0;
    mode_t mode = 0;
    int* made = nullptr;                // make missing directories, counting them
    std::string* failedName = nullptr;  // the directory that could not be opened or made
    std::size_t firstMade = 0;          // the directories before this one are never made
};

BeneathResult walkBeneath(int rootFd, const Walk& walk)
{
    Descriptor current;
    const auto at = [&] { return current ? current.get() : rootFd; };
    const std::size_t directories = walk.parts.empty() ? 0 : walk.parts.size() - 1;
    for (std::size_t i = 0; i < directories; ++i) {
        const std::string& part = walk.parts[i];
        int fd = ::openat(at(), part.c_str(), kParentFlags | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT && walk.made && i >= walk.firstMade) {
            if (::mkdirat(at(), part.c_str(), walk.mode) == 0) ++*walk.made;
            else if (errno != EEXIST) {
                if (walk.failedName) *walk.failedName = shownName(walk.root, walk.parts, i + 1);
                return failure(errno);
            }
            fd = ::openat(at(), part.c_str(), kParentFlags | O_NOFOLLOW);
        }
        if (fd < 0) {
            const int error = errno;
            if ((error == ENOTDIR || error == ELOOP) && isLinkAt(at(), part))
                return failure(ELOOP, shownName(walk.root, walk.parts, i + 1));
            // A file in the way: the directory below it is the one that
            // cannot be made.
            const std::size_t named = error == ENOTDIR && walk.made ? std::min(i + 2, directories) : i + 1;
            if (walk.failedName) *walk.failedName = shownName(walk.root, walk.parts, named);
            return failure(error);
        }
        current.reset(fd);
    }
    const std::string last = walk.parts.empty() ? std::string(".") : walk.parts.back();
    const int fd = ::openat(at(), last.c_str(), walk.flags | O_NOFOLLOW | O_CLOEXEC, walk.mode);
    if (fd < 0) {
        const int error = errno;
        if ((error == ELOOP || error == ENOTDIR) && !walk.parts.empty() && isLinkAt(at(), last))
            return failure(ELOOP, shownName(walk.root, walk.parts, walk.parts.size()));
        return failure(error);
    }
    BeneathResult result;
    result.fd.reset(fd);
    return result;
}

// One call where the kernel has openat2: no component of relative may be a
// link, nor lead out of the root. Empty when openat2 cannot be used here.
std::optional<BeneathResult> openat2Beneath(int rootFd, const std::string& relative, int flags, mode_t mode)
{
    if (!openat2Allowed) return std::nullopt;
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    // The kernel refuses a mode with flags that create nothing.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
        BeneathResult result;
        result.fd.reset(static_cast<int>(fd));
        return result;
    }
    // Without the call, or with a filter that forbids it, the walk does the
    // same; a link met is named by the walk, which finds where it is.
    if (errno == ENOSYS || errno == EINVAL || errno == EPERM || errno == E2BIG || errno == ELOOP) return std::nullopt;
    return failure(errno);
}

// The root last opened, kept open for the next file below it: a crawl
// writes thousands of files below its one local path, and opening the root
// for each would cost two system calls a file.
struct OpenedRoot {
    std::string path;
    Descriptor fd;
};

OpenedRoot openedRoot;

// The root's descriptor, or -1 (errno set) when it cannot be opened.
int rootDescriptor(std::string_view root)
{
    OpenedRoot& opened = openedRoot;
    if (opened.fd && opened.path == root) return opened.fd.get();
    opened.fd.reset(::open(std::string(root).c_str(), kParentFlags));
    opened.path = opened.fd ? std::string(root) : std::string();
    return opened.fd ? opened.fd.get() : -1;
}

BeneathResult openBelow(std::string_view root, const std::string& relative, int flags, mode_t mode)
{
    const int rootFd = rootDescriptor(root);
    if (rootFd < 0) return failure(errno);
    if (std::optional<BeneathResult> quick = openat2Beneath(rootFd, relative, flags, mode)) return std::move(*quick);
    return walkBeneath(rootFd, Walk{root, componentsOf(relative), flags, mode});
}

BeneathResult openPlain(std::string_view path, int flags, mode_t mode)
{
    const int fd = ::open(std::string(path).c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return failure(errno);
    BeneathResult result;
    result.fd.reset(fd);
    return result;
}

int openFlags(const char* mode)
{
    switch (mode[0]) {
    case 'r': return O_RDONLY;
    case 'w': return O_WRONLY | O_CREAT | O_TRUNC;
    case 'a': return O_WRONLY | O_CREAT | O_APPEND;
    default: return -1;
    }
}

}  // namespace

// Whether name is already in the normal form pathBelow would give it: no
// empty, "." or ".." component, no "/" at its end. The names the mirror
// forms are, so they need no path arithmetic.
bool isPlainRelative(std::string_view name)
{
    if (name.empty() || name.back() == '/') return false;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> pathBelow(std::string_view root, std::string_view path)
{
    if (root.empty() || path.empty()) return std::nullopt;
    // The common case, a file the mirror names below its root, said at once.
    if (root.size() > 1 && !root.ends_with('/') && path.size() > root.size() + 1 && path.starts_with(root) &&
        path[root.size()] == '/' && isPlainRelative(root.substr(root.front() == '/' ? 1 : 0)) &&
        isPlainRelative(path.substr(root.size() + 1)))
        return std::string(path.substr(root.size() + 1));
    fs::path base = normalForm(root);
    fs::path full = normalForm(path);
    if (base.is_absolute() != full.is_absolute()) {
        base = absoluteForm(base);
        full = absoluteForm(full);
    }
    const fs::path relative = full.lexically_relative(base);
    if (relative.empty()) return std::nullopt;
    if (relative == ".") return std::string();
    if (*relative.begin() == "..") return std::nullopt;
    return relative.generic_string();
}

BeneathResult openDirectoryBeneath(std::string_view root, std::string_view dir)
{
    const std::optional<std::string> relative = pathBelow(root, dir);
    if (!relative) return openPlain(dir, kParentFlags, 0);
    return openBelow(root, *relative, kParentFlags, 0);
}

BeneathResult openBeneath(std::string_view root, std::string_view path, int flags, unsigned mode)
{
    const std::optional<std::string> relative = pathBelow(root, path);
    if (!relative) return openPlain(path, flags, static_cast<mode_t>(mode));
    return openBelow(root, *relative, flags, static_cast<mode_t>(mode));
}

DirectoriesMade makeDirectoriesBeneath(std::string_view root, std::string_view path, unsigned mode)
{
    DirectoriesMade result;
    const std::optional<std::string> relative = pathBelow(root, path);
    if (!relative) return makeFileDirectories(path, mode);
    const int rootFd = rootDescriptor(root);
    if (rootFd < 0) {
        result.failed = std::string(root);
        result.error = errno;
        return result;
    }
    // The last component is the file's: only the directories before it are
    // walked, the directory that holds the file opened last.
    std::vector<std::string> parts = componentsOf(*relative);
    if (parts.empty()) return result;
    // assign(1, '.'), not = ".": GCC 12 at -O2 takes the latter for an
    // overlapping copy of a huge size (a false -Wrestrict).
    parts.back().assign(1, '.');
    // A drive's root below the local path is there or not, as elsewhere.
    const std::size_t start = directoriesStart(path);
    const std::optional<std::string> unmade = start > 1 ? pathBelow(root, path.substr(0, start - 1)) : std::nullopt;
    std::string failedName;
    const BeneathResult walked =
        walkBeneath(rootFd, Walk{root, std::move(parts), kParentFlags, static_cast<mode_t>(mode), &result.made,
                                       &failedName, unmade ? componentsOf(*unmade).size() : 0});
    if (!walked.fd) {
        result.error = walked.error;
        result.failed = walked.link.empty() ? failedName : walked.link;
        result.link = !walked.link.empty();
    }
    return result;
}

FileHandle openFileBeneath(std::string_view root, const std::string& name, const char* mode, std::string* link)
{
    const int flags = openFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return {};
    }
    BeneathResult opened = openBeneath(root, name, flags, 0666);
    if (link) *link = opened.link;
    if (!opened.fd) {
        errno = opened.error;
        return {};
    }
    std::FILE* stream = ::fdopen(opened.fd.get(), mode);
    if (!stream) return {};
    opened.fd.release();  // the stream's now
    return FileHandle(stream);
}

FileHandle openWriteThroughBeneath(std::string_view root, const std::string& name, const char* mode, std::string* link)
{
    FileHandle file = openFileBeneath(root, name, mode, link);
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

bool setOpenat2Allowed(bool allowed) { return std::exchange(openat2Allowed, allowed); }

void closeRootDirectory() { openedRoot = OpenedRoot{}; }

}  // namespace platform
