#include "platform/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netdb.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace platform {
namespace {
ResolverFn installedResolver;

ResolverFn& resolver() { return installedResolver; }

constexpr const char* kShell = "/bin/sh";

// While a command runs, the interrupt and quit keys are the command's: this
// process ignores them, and holds back the news of its child's end, which
// is for the wait below alone. Put back as they were however the wait ends.
class SignalsHeldForCommand {
public:
    SignalsHeldForCommand()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &interrupt_);
        ::sigaction(SIGQUIT, &ignore, &quit_);
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &child, &mask_);
    }
    ~SignalsHeldForCommand()
    {
        const int saved = errno;
        ::sigaction(SIGINT, &interrupt_, nullptr);
        ::sigaction(SIGQUIT, &quit_, nullptr);
        ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
        errno = saved;
    }
    SignalsHeldForCommand(const SignalsHeldForCommand&) = delete;
    SignalsHeldForCommand& operator=(const SignalsHeldForCommand&) = delete;

    // The mask the command starts with: this process's own before the hold.
    const sigset_t& mask() const { return mask_; }

private:
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
    sigset_t mask_{};
};

// The command's attributes: the keys this process ignores act on the command
// as they would by default, and it starts with the mask it would have had.
class SpawnAttributes {
public:
    explicit SpawnAttributes(const sigset_t& mask)
    {
        ::posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGQUIT);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setsigmask(&attributes_, &mask);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

// This process's environment with variables in place of any of their names.
std::vector<std::string> commandEnvironment(const std::vector<ShellVariable>& variables)
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : variables)
            replaced = replaced || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
        if (!replaced) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : variables) entries.push_back(std::string(name) + "=" + std::string(value));
    return entries;
}
}  // namespace

std::string loginName()
{
    // The effective user id decides; the environment is asked only when that id has no passwd
    // entry, and an empty variable counts as unset.
    if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    for (const char* var : {"LOGNAME", "USER"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return {};
}

std::optional<std::string> hostName()
{
    // The last byte stays zero, since gethostname may leave a truncated name unterminated.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

std::string nodeName()
{
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return u.nodename;
}

std::optional<HostInfo> systemResolve(const std::string& name)
{
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    HostInfo info;
    info.officialName = res->ai_canonname ? res->ai_canonname : name;
    for (const struct addrinfo* a = res; a; a = a->ai_next) {
        Address address;
        if (a->ai_family == AF_INET) {
            address = Address::v4(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        } else if (a->ai_family == AF_INET6) {
            address.family = Address::Family::V6;
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        if (std::find(info.addresses.begin(), info.addresses.end(), address) == info.addresses.end())
            info.addresses.push_back(address);
    }
    ::freeaddrinfo(res);
    if (info.addresses.empty()) return std::nullopt;
    return info;
}

std::optional<HostInfo> resolveHost(const std::string& name)
{
    if (resolver()) return resolver()(name);
    return systemResolve(name);
}

// Handing back the old function lets a caller reinstall it afterwards.
ResolverFn setResolver(ResolverFn fn) { return std::exchange(resolver(), std::move(fn)); }

int runShell(const std::string& script, const std::vector<ShellVariable>& variables)
{
    std::vector<std::string> environment = commandEnvironment(variables);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name = "sh", option = "-c", text = script;
    char* argv[] = {name.data(), option.data(), text.data(), nullptr};

    const SignalsHeldForCommand held;
    const SpawnAttributes attributes(held.mask());
    pid_t pid = 0;
    if (const int failed = ::posix_spawn(&pid, kShell, nullptr, attributes.get(), argv, envp.data()); failed != 0) {
        errno = failed;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace platform
