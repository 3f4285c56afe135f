/*
 * Turns answers from the system's libraries into strings the caller owns. Host lookups go through
 * one process-wide function object: while it is empty they reach getaddrinfo, otherwise the
 * installed function alone answers.
 */
#include "platform/process.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {
namespace {
ResolverFn& resolver()
{
    static ResolverFn fn;
    return fn;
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

std::string dottedAddress(std::uint32_t networkOrder)
{
    char buf[INET_ADDRSTRLEN] = {};
    struct in_addr a {};
    a.s_addr = networkOrder;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<HostInfo> systemResolve(const std::string& name)
{
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    HostInfo info;
    info.officialName = res->ai_canonname ? res->ai_canonname : name;
    // The AF_INET hint makes this cast valid; the list's strings must be copied before
    // freeaddrinfo.
    info.address = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    info.dotted = dottedAddress(info.address);
    ::freeaddrinfo(res);
    return info;
}

std::optional<HostInfo> resolveHost(const std::string& name)
{
    if (resolver()) return resolver()(name);
    return systemResolve(name);
}

// Handing back the old function lets a caller reinstall it afterwards.
ResolverFn setResolver(ResolverFn fn) { return std::exchange(resolver(), std::move(fn)); }

}  // namespace platform
