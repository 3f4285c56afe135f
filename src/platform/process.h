#pragma once
// Facts about the process and its machine: login name, host name, node name,
// and the host-name resolver. The resolver is a seam: tests redirect it so
// that their host names reach 127.0.0.1 and so that odd names resolve.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct HostInfo {
    std::string officialName;  // the canonical name the resolver reports
    std::uint32_t address = 0; // first IPv4 address, in network byte order
    std::string dotted;        // that address in dotted-decimal form
};

std::string loginName();
// The machine's host name; nullopt when it cannot be obtained.
std::optional<std::string> hostName();
// The node name that uname reports.
std::string nodeName();

// Looks a host name (or dotted address) up through the current resolver.
std::optional<HostInfo> resolveHost(const std::string& name);

using ResolverFn = std::function<std::optional<HostInfo>(const std::string&)>;
// Replaces the resolver; returns the previous one. An empty function restores
// the system resolver.
ResolverFn setResolver(ResolverFn fn);
// The system resolver itself (gethostbyname semantics: official name, first address).
std::optional<HostInfo> systemResolve(const std::string& name);

std::string dottedAddress(std::uint32_t networkOrder);

}  // namespace platform
