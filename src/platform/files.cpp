#include "platform/files.h"

#include "platform/beneath.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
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
    // Where the user said temporary files go (a large answer can be large),
    // else /tmp; the file has no name, or loses it at once, so it vanishes
    // with the stream whatever ends the process.
    const char* configured = std::getenv("TMPDIR");
    const std::string directory = configured && *configured ? configured : "/tmp";
#ifdef O_TMPFILE
    if (const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0) {
        if (std::FILE* stream = ::fdopen(fd, "w+b")) return FileHandle(stream);
        ::close(fd);
    }
#endif
    std::string name = directory + "/quillmere-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
    std::FILE* stream = ::fdopen(fd, "w+b");
    if (!stream) ::close(fd);
    return FileHandle(stream);
}

namespace {

constexpr std::size_t kStagedBuffer = 64 * 1024;
// The buffer of a stream over a body: a page of the usual size is read in a
// few refills, and a seek (the look-ahead of the scanner goes back after
// each link) refills no more than this, from memory.
constexpr std::size_t kSpoolBuffer = 8 * 1024;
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

// What tests switch off to play a file system without unnamed files, and a
// process that cannot name one by its descriptor.
bool unnamedFilesAllowed = true;
bool namingByDescriptorAllowed = true;

// Set once an unnamed file could not be named here while a named file
// could be made in its place (a process that is not root, without /proc:
// a chroot or a sandbox): from then on copies are staged under a name at
// once, instead of being written twice.
bool unnamedFilesUnnamable = false;

bool unnamedFilesUsable() { return unnamedFilesAllowed && !unnamedFilesUnnamable; }

std::string directoryOf(const std::string& target)
{
    const auto slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return target.substr(0, slash);
}

// A name that no file of the mirror is given: hidden, marked with the
// process, numbered.
unsigned long stagingNamesGiven = 0;

std::string stagingName()
{
    return ".quillmere-" + std::to_string(::getpid()) + "-" + std::to_string(++stagingNamesGiven) + ".part";
}

// The staging names that exist, or are about to, each with the directory
// it is in: a handler that ends the process removes them, so that a signal
// during a long write or between a copy's link and its rename leaves no
// name behind. Plain data that the handler reads without a lock: a slot's
// fields are filled before it is marked used and cleared only after.
constexpr std::size_t kStagingSlots = 4;
constexpr std::size_t kStagingNameSize = 64;
struct StagingSlot {
    volatile std::sig_atomic_t used = 0;
    int directory = -1;
    char name[kStagingNameSize] = {};
};
StagingSlot stagingSlots[kStagingSlots];

// Records name in directory for removeStagingFiles; the slot's number,
// or -1 when every slot is taken (the name then goes unguarded).
int recordStaging(int directory, const std::string& name)
{
    if (name.size() >= kStagingNameSize) return -1;
    for (std::size_t i = 0; i < kStagingSlots; ++i) {
        StagingSlot& slot = stagingSlots[i];
        if (slot.used) continue;
        slot.directory = directory;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        std::atomic_signal_fence(std::memory_order_release);
        slot.used = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void forgetStaging(int& slot)
{
    if (slot < 0) return;
    stagingSlots[slot].used = 0;
    std::atomic_signal_fence(std::memory_order_release);
    slot = -1;
}

// Writes all of data to fd, going on after short writes and signals.
bool writeAllTo(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The store a response's body is received into, kept from one response to
// the next: made afresh for each, its memory is mapped and faulted in again
// every time, and a mirror of the benchmark's site costs 9 to 11 % more CPU
// time.
std::unique_ptr<BodySpool::Store> spareStore;

}  // namespace

struct BodySpool::Store {
    std::unique_ptr<char[]> memory;   // the bytes while in memory: size of them, room for capacity
    std::size_t capacity = 0;
    std::unique_ptr<char[]> scratch;  // room for bytes on their way to the temporary file
    bool roomInMemory = false;        // whether the room last given is memory's own
    FileHandle spill;                 // the temporary file, once past the limit
    const char* mapped = nullptr;     // the temporary file's bytes, when it could be mapped
    std::uint64_t size = 0;           // bytes appended
    std::uint64_t position = 0;       // where the reader stands
    bool failed = false;

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store()
    {
        if (mapped) ::munmap(const_cast<char*>(mapped), static_cast<std::size_t>(size));
    }

    // The bytes to read from, in memory or mapped; null when they are only
    // in the file.
    const char* bytes() const { return spill ? mapped : memory.get(); }

    // Room for n more bytes in memory, when they fit within the limit.
    char* memoryRoom(std::size_t n)
    {
        if (spill || size + n > kSpoolMemoryLimit) return nullptr;
        if (size + n > capacity) {
            std::size_t grown = std::max<std::size_t>(capacity, kFirstCapacity);
            while (grown < size + n) grown *= 2;
            grown = std::min(grown, kSpoolMemoryLimit);
            auto larger = std::make_unique_for_overwrite<char[]>(grown);
            if (size > 0) std::memcpy(larger.get(), memory.get(), static_cast<std::size_t>(size));
            memory = std::move(larger);
            capacity = grown;
        }
        return memory.get() + size;
    }

    char* scratchRoom()
    {
        if (!scratch) scratch = std::make_unique_for_overwrite<char[]>(kScratchSize);
        return scratch.get();
    }

    // Adds bytes that are not in memory's room, moving everything into the
    // temporary file once they do not fit.
    bool add(const char* data, std::size_t n)
    {
        if (failed) return false;
        if (char* room = memoryRoom(n)) {
            std::memcpy(room, data, n);
            size += n;
            return true;
        }
        if (!spill) {
            spill = openTemporaryFile();
            if (!spill || !writeAllTo(::fileno(spill.get()), memory.get(), static_cast<std::size_t>(size))) {
                spill.reset();
                failed = true;
                return false;
            }
            memory.reset();
            capacity = 0;
        }
        if (!writeAllTo(::fileno(spill.get()), data, n)) {
            failed = true;
            return false;
        }
        size += n;
        return true;
    }

    static constexpr std::size_t kFirstCapacity = 16 * 1024;
    static constexpr std::size_t kScratchSize = 64 * 1024;

    static std::unique_ptr<Store> take()
    {
        std::unique_ptr<Store> store = std::move(spareStore);
        if (!store) store = std::make_unique<Store>();
        return store;
    }
    // Kept for the next response while it holds no more than memory.
    static void giveBack(std::unique_ptr<Store> store)
    {
        if (spareStore || store->spill) return;
        store->size = 0;
        store->position = 0;
        store->failed = false;
        spareStore = std::move(store);
    }
};

namespace {

ssize_t readSpool(void* cookie, char* buffer, std::size_t size)
{
    auto& store = *static_cast<BodySpool::Store*>(cookie);
    if (store.position >= store.size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, store.size - store.position));
    if (const char* bytes = store.bytes()) {
        std::memcpy(buffer, bytes + store.position, n);
        store.position += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t got;
    do {
        got = ::pread(::fileno(store.spill.get()), buffer, n, static_cast<off_t>(store.position));
    } while (got < 0 && errno == EINTR);
    if (got > 0) store.position += static_cast<std::uint64_t>(got);
    return got;
}

int seekSpool(void* cookie, off64_t* offset, int whence)
{
    auto& store = *static_cast<BodySpool::Store*>(cookie);
    const std::int64_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? static_cast<std::int64_t>(store.position)
                                                   : static_cast<std::int64_t>(store.size);
    const std::int64_t to = base + *offset;
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    store.position = static_cast<std::uint64_t>(to);
    *offset = to;
    return 0;
}

int closeSpool(void* cookie)
{
    BodySpool::Store::giveBack(std::unique_ptr<BodySpool::Store>(static_cast<BodySpool::Store*>(cookie)));
    return 0;
}

// The staged copy's stream writes through the descriptor its cookie points
// at; once that is -1 (the copy is being dropped) what it writes goes nowhere.
ssize_t writeStaged(void* cookie, const char* data, std::size_t size)
{
    const int fd = *static_cast<int*>(cookie);
    if (fd < 0) return static_cast<ssize_t>(size);
    return writeAllTo(fd, data, size) ? static_cast<ssize_t>(size) : -1;
}

// Gives the unnamed file open as fd the name `name` in the directory open
// as dir; false with errno set (EEXIST when the name is taken) when it
// cannot. A link at name is never followed: link() does not replace.
bool nameUnnamedFile(int fd, int dir, const std::string& name)
{
    if (!namingByDescriptorAllowed) {
        errno = ENOENT;  // as where no /proc is mounted
        return false;
    }
    // Naming the descriptor itself spares the walk through /proc, but only a
    // process with the right to find files by their descriptor (root, as a
    // mirror run from cron often is) may.
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Copies every byte of the file open as from to the file open as to,
// through buffer; false with errno set when a read or a write fails.
bool copyFileBytes(int from, int to, char* buffer, std::size_t size)
{
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buffer, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAllTo(to, buffer, static_cast<std::size_t>(n))) return false;
        at += n;
    }
}

void stampTimes(int fd, const std::optional<std::pair<std::time_t, std::time_t>>& times)
{
    if (!times) return;
    const struct timespec stamps[2] = {{times->first, 0}, {times->second, 0}};
    ::futimens(fd, stamps);
}

// Takes bytes from stream up to and including the first stop1 or stop2, at
// most limit of them, or to the end of the data, handing them to sink in
// spans; the number taken. Whole buffered spans at a time where the library
// shows its buffer, one byte at a time otherwise: byte by byte, a mirror of
// the benchmark's 8,000 pages costs 3 % more CPU time.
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

// The look inside glibc's FILE that lets a saved page be copied a buffer at
// a time: without it a mirror of the benchmark's site takes 13 to 17 % longer.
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
    if (!stream || text.empty()) return;
    fwrite_unlocked(text.data(), 1, text.size(), stream);
}

BodySpool::BodySpool() = default;
BodySpool::~BodySpool()
{
    if (store_) Store::giveBack(std::move(store_));
}

bool BodySpool::append(std::string_view bytes)
{
    if (!store_) store_ = Store::take();
    return store_->add(bytes.data(), bytes.size());
}

std::span<char> BodySpool::room(std::size_t n)
{
    if (!store_) store_ = Store::take();
    Store& store = *store_;
    char* room = store.failed ? nullptr : store.memoryRoom(n);
    store.roomInMemory = room != nullptr;
    if (room) return {room, n};
    return {store.scratchRoom(), std::min(n, Store::kScratchSize)};
}

bool BodySpool::keep(std::size_t n)
{
    Store& store = *store_;
    if (store.failed) return false;
    if (store.roomInMemory) {
        store.size += n;  // already in place
        return true;
    }
    return store.add(store.scratch.get(), n);
}

bool BodySpool::spilled() const { return store_ && store_->spill; }

std::size_t BodySpool::size() const { return store_ ? static_cast<std::size_t>(store_->size) : 0; }

FileHandle BodySpool::reader()
{
    if (!store_) store_ = Store::take();
    Store* store = store_.get();
    std::FILE* stream = ::fopencookie(store, "r", cookie_io_functions_t{readSpool, nullptr, seekSpool, closeSpool});
    if (!stream) return {};
    store_.release();  // the stream owns it now, and gives it back when closed
    if (store->spill && store->size > 0) {
        // Mapped, a body in the file is read like one in memory: a seek
        // costs no system call. Unmapped it is read with pread.
        void* map = ::mmap(nullptr, static_cast<std::size_t>(store->size), PROT_READ, MAP_SHARED,
                           ::fileno(store->spill.get()), 0);
        if (map != MAP_FAILED) {
            ::madvise(map, static_cast<std::size_t>(store->size), MADV_SEQUENTIAL);
            store->mapped = static_cast<const char*>(map);
        }
    }
    std::setvbuf(stream, nullptr, _IOFBF, kSpoolBuffer);
    return FileHandle(stream);
}

namespace {

// An unnamed file in the directory open as dir; -1 where there are none.
// Opened for reading too, so that its bytes can be copied to a named file
// should it turn out that it cannot be named.
int unnamedFileIn(int dir)
{
#ifdef O_TMPFILE
    if (unnamedFilesUsable()) return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
#else
    (void)dir;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

}  // namespace

Descriptor makeUnnamedFile(const std::string& directory, std::string_view root, Descriptor* opened)
{
    if (!unnamedFilesUsable()) return Descriptor();
    BeneathResult parent = openDirectoryBeneath(root, directory);
    if (!parent.fd) return Descriptor();
    Descriptor file(unnamedFileIn(parent.fd.get()));
    if (opened && file) *opened = std::move(parent.fd);
    return file;
}

StagedFile::StagedFile(std::string_view root) : root_(root) {}

bool StagedFile::open(const std::string& target, Descriptor madeAhead, Descriptor madeAheadDirectory)
{
    discard();
    target_ = target;
    times_.reset();
    link_.clear();
    const auto slash = target.rfind('/');
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    BeneathResult parent;
    if (madeAhead && madeAheadDirectory) parent.fd = std::move(madeAheadDirectory);
    else parent = openDirectoryBeneath(root_, directoryOf(target));
    if (!parent.fd) {
        link_ = std::move(parent.link);
        errno = parent.error;
        return false;
    }
    dir_ = std::move(parent.fd);
    int fd = madeAhead.valid() ? madeAhead.release() : unnamedFileIn(dir_.get());
    if (fd < 0) fd = createNamed();
    if (fd < 0) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    fd_ = fd;

    // The stream writes through the descriptor itself, into a buffer of our
    // own: nothing asks the system about the file before the data goes out.
    std::FILE* stream = ::fopencookie(&fd_, "w", cookie_io_functions_t{nullptr, writeStaged, nullptr, nullptr});
    if (!stream) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kStagedBuffer);
    std::setvbuf(stream, buffer_.get(), _IOFBF, kStagedBuffer);
    stream_.reset(stream);
    return true;
}

int StagedFile::createNamed()
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = stagingName();
        // Recorded before it exists, so that no moment leaves it unguarded.
        slot_ = recordStaging(dir_.get(), name);
        const int fd = ::openat(dir_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            named_ = std::move(name);
            return fd;
        }
        const int error = errno;
        forgetStaging(slot_);
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

bool StagedFile::placeUnnamed(bool& placed)
{
    // An unnamed file gets a name only now that it is whole. link() never
    // replaces: a new target gets the file's name straight away; over an
    // old one it takes a fresh name and rename() moves it over.
    placed = nameUnnamedFile(fd_, dir_.get(), name_);
    if (placed) return true;
    for (int attempt = 0; errno == EEXIST && attempt < kNameAttempts; ++attempt) {
        std::string name = stagingName();
        slot_ = recordStaging(dir_.get(), name);
        if (nameUnnamedFile(fd_, dir_.get(), name)) {
            named_ = std::move(name);
            return true;
        }
        const int error = errno;
        forgetStaging(slot_);
        errno = error;
    }
    if (errno == EEXIST) return false;
    // It cannot be named by its descriptor at all: its bytes go into a named
    // file beside the target, which takes its place.
    const int fd = createNamed();
    if (fd < 0) return false;
    if (!copyFileBytes(fd_, fd, buffer_.get(), kStagedBuffer)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    stampTimes(fd, times_);
    ::close(std::exchange(fd_, fd));
    unnamedFilesUnnamable = true;
    return true;
}

void StagedFile::setTimes(std::time_t accessed, std::time_t modified) { times_.emplace(accessed, modified); }

bool StagedFile::commit()
{
    if (!stream_) return false;
    std::FILE* stream = stream_.get();
    bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
    // Stamped before it has its name, so the copy never shows in place with
    // the time of its writing.
    if (ok) stampTimes(fd_, times_);
    bool placed = false;
    if (ok && named_.empty()) ok = placeUnnamed(placed);
    if (ok && !placed) ok = ::renameat(dir_.get(), named_.c_str(), dir_.get(), name_.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    named_.clear();
    forgetStaging(slot_);
    discard();
    return true;
}

void StagedFile::discard()
{
    // What the stream still holds is dropped, not written.
    const int fd = std::exchange(fd_, -1);
    stream_.reset();
    if (fd >= 0) ::close(fd);
    if (!named_.empty()) ::unlinkat(dir_.get(), named_.c_str(), 0);
    named_.clear();
    forgetStaging(slot_);
    dir_.reset();
    buffer_.reset();
}

StagedFile::~StagedFile() { discard(); }

void removeStagingFiles() noexcept
{
    for (StagingSlot& slot : stagingSlots)
        if (slot.used) ::unlinkat(slot.directory, slot.name, 0);
}

bool setNamingByDescriptorAllowed(bool allowed)
{
    unnamedFilesUnnamable = false;
    return std::exchange(namingByDescriptorAllowed, allowed);
}

bool setUnnamedFilesAllowed(bool allowed) { return std::exchange(unnamedFilesAllowed, allowed); }

bool fileExists(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

bool pathIsMissing(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int readableFileError(const std::string& name)
{
    const Descriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return errno;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? EISDIR : 0;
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

std::size_t directoriesStart(std::string_view path) { return path.size() > 1 && path[1] == ':' ? 4 : 1; }

DirectoriesMade makeFileDirectories(std::string_view path, unsigned mode)
{
    DirectoriesMade result;
    for (std::size_t slash = path.find('/', directoriesStart(path)); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        std::string directory(path.substr(0, slash));
        if (fileExists(directory)) continue;
        if (const int error = makeDirectory(directory, mode); error != 0) {
            result.failed = std::move(directory);
            result.error = error;
            break;
        }
        ++result.made;
    }
    return result;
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
    // A link in the copy's place is stamped itself, never what it points at.
    return ::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {
// The test seam's replacement of the query; none: statfs.
FileSystemTypeFn typeQuery;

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
    if (typeQuery) return typeQuery(path);
    return statfsType(path);
}

FileSystemTypeFn setFileSystemTypeQuery(FileSystemTypeFn fn) { return std::exchange(typeQuery, std::move(fn)); }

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
