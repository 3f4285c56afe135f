#include "restrict/hosts.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "console/status.h"
#include "core/decimal.h"
#include "platform/ascii.h"
#include "platform/process.h"
#include "report/reports.h"
#include "restrict/limits.h"
#include "restrict/robots.h"
#include "tables/keyed_table.h"
#include "url/resolve.h"
#include "url/url_parser.h"

namespace {

// Four decimal parts of 0-255 joined by dots, as written by the resolver:
// nothing else is taken for an address, so a name never passes for one.
std::optional<std::uint32_t> parseDotted(std::string_view s)
{
    std::uint8_t bytes[4] = {};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= s.size() || s[pos] != '.') return std::nullopt;
            ++pos;
        }
        const Decimal value = readDecimal(s.substr(pos), {.maxDigits = 3, .limit = 255});
        if (value.digits == 0 || value.overflow) return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(value.magnitude);
        pos += value.length;
    }
    if (pos != s.size()) return std::nullopt;
    // Network byte order: the first part is the lowest-addressed byte.
    std::uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// The address a server name is written as: dotted IPv4, or IPv6 in brackets.
std::optional<platform::Address> literalAddress(std::string_view name)
{
    if (auto dotted = parseDotted(name)) return platform::Address::v4(*dotted);
    return bracketedAddress(name);
}

// The addresses of every resolved host name, so that a name is resolved once
// per run. An answer is used only while the host table still holds the
// name, so a cleared table cannot leave stale answers.
std::unordered_map<std::string, std::vector<platform::Address>> resolvedAddresses;

std::unordered_map<std::string, std::vector<platform::Address>>& addressesOfName() { return resolvedAddresses; }

// Whether the next classification is of a link the host limit judges.
bool hostLimitFirst = false;

}  // namespace

HostLimitFirst::HostLimitFirst() : previous_(std::exchange(hostLimitFirst, true)) {}

HostLimitFirst::~HostLimitFirst() { hostLimitFirst = previous_; }

std::vector<platform::Address> hostAddresses(std::string_view name)
{
    if (auto address = literalAddress(name)) return {*address};
    const std::string key = asciiLowered(name);
    auto it = addressesOfName().find(key);
    if (it == addressesOfName().end() || !tableFind(HostTable, key, false)) return {};
    return it->second;
}

int classifyHost(UrlRecord& record, Text<65>& out, const UrlRecord* current)
{
    // Held for this classification only: a robots.txt fetched below parses
    // URLs of its own.
    const bool limitFirst = std::exchange(hostLimitFirst, false);
    if (record.Server.empty()) {
        out.clear();
        return HostKnown;
    }
    // Every host after its first link is answered here, from the index alone.
    if (const TableEntry* known = tableFind(HostTable, record.Server, false); known && known->code() != 0) {
        out = known->text();
        return known->code();
    }

    // Every name is a server of its own, even where names share an address
    // (shared hosting, content networks): its own local directory, its own
    // robots.txt and limits, its own Host header. Only the address is
    // remembered, for connecting.
    const std::string server = asciiLowered(record.Server);
    out = server;
    // The link will be refused as restricted: a lookup would only cost time,
    // and a failed one a warning about a host nobody asked for.
    if (limitFirst && isHostRestricted(server, current)) return HostKnown;
    std::vector<platform::Address> addresses;
    if (auto literal = literalAddress(server)) addresses.push_back(*literal);
    else if (auto info = platform::resolveHost(server)) addresses = std::move(info->addresses);
    if (addresses.empty()) {
        logLine(kLogPlain, "  Unable to resolve host name: " + server);
        reportWrite(BothMaps, "<br>Unable to resolve host name: %s\n", server);
        tableAdd(HostTable, server, server, HostUnresolved);
        record.Flags |= kNewServer;
        return HostUnresolved;
    }

    tableAdd(HostTable, server, server, HostKnown);
    addressesOfName()[server] = std::move(addresses);
    record.Flags |= kNewServer;
    if (!isDepthRestricted(record.Depth) && !isHostRestricted(server, current)) readRobotsOnce(record);
    return HostKnown;
}

void installHostClassifier(std::function<const UrlRecord*()> currentDocument)
{
    setHostClassifier([currentDocument = std::move(currentDocument)](UrlRecord& record, Text<65>& out) {
        classifyHost(record, out, currentDocument());
    });
}
