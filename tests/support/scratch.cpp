/*
 * Holds the scoped helpers of the tests: each constructor takes or changes a resource and the
 * destructor gives it back, so nested objects unwind in reverse order. Names given to a temporary
 * directory are joined below its path, and writing there creates the directories on the way. The
 * stream helpers share one reading loop that begins where the stream stands. The address helpers
 * cover both IP families through sockaddr_storage, and the refusing port builds on them.
 */
#include "support/scratch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

TempDir::TempDir()
{
    // mkdtemp overwrites the six X in place, so it needs a writable string of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    else path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // After a failed mkdtemp the path is empty and nothing is removed. The error code keeps a
    // failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view content) const
{
    const std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is written out
    // before the name is returned.
    std::ofstream(full, std::ios::binary) << content;
    return full;
}

std::string fileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempDir::read(const std::string& name) const { return fileContents(file(name)); }

std::string TempDir::sub(const std::string& name) const
{
    const std::string full = file(name);
    std::filesystem::create_directories(full);
    return full;
}

// Only the pointer name is kept, so its text must outlive the object; a string literal does.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
{
    // Copied before the change, which may invalidate the pointer. An unset variable leaves old_
    // empty, so it is removed again later, not set to an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
}

ScopedWorkingDir::ScopedWorkingDir(const std::string& dir) : old_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir()
{
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
}

socklen_t loopbackAddress(bool ipv6, int port, sockaddr_storage& address)
{
    address = sockaddr_storage{};
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        return sizeof *in6;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *in4;
}

int portOf(const sockaddr_storage& address)
{
    // Any family other than AF_INET6 is read as IPv4.
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

RefusingPort::RefusingPort(bool ipv6, int port)
{
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t len = loopbackAddress(ipv6, port, addr);
    // getsockname replaces a requested port 0 with the one the system chose.
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!bound_ && port == 0) ADD_FAILURE() << "no loopback port";
    port_ = portOf(addr);
}

RefusingPort::~RefusingPort()
{
    if (fd_ >= 0) ::close(fd_);
}

platform::FileHandle fileHolding(std::string_view text)
{
    platform::FileHandle file = platform::openTemporaryFile();
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return file;
}

std::string restOf(std::FILE* file)
{
    std::string out;
    char block[4096];
    // A file of 5000 bytes comes as blocks of 4096 and 904; the next read gives 0 and ends the
    // loop.
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) out.append(block, n);
    return out;
}

std::string wholeOf(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    return restOf(file);
}
