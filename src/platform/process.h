#pragma once
// Facts about the process and its machine: login name, host name, node name,
// the host-name resolver, and the shell that runs the user's commands. The resolver is a seam: tests redirect it so
// that their host names reach 127.0.0.1 and so that odd names resolve.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/address.h"

namespace platform {

struct HostInfo {
    std::string officialName;          // the canonical name the resolver reports
    std::vector<Address> addresses;    // every address, in the resolver's order; never empty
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
// The system resolver itself: the official name and every stream address of
// either family, in the order the resolver gives them.
std::optional<HostInfo> systemResolve(const std::string& name);

// A variable of a command's environment: name and value.
using ShellVariable = std::pair<std::string_view, std::string_view>;

// Runs script with /bin/sh -c and waits for it, as system() does: the
// interrupt and quit keys reach the command while this process ignores
// them. The script is handed over as one argument and each variable joins
// the command's environment (replacing one of the same name), so no value
// is ever parsed by the shell. Returns the wait status, or -1 with errno
// set when the shell could not be started.
int runShell(const std::string& script, const std::vector<ShellVariable>& variables);

}  // namespace platform
