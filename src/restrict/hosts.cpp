#include "restrict/hosts.h"

#include <cstring>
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

// The address of every resolved host name, so that a name is resolved once
// per run. An answer is used only while the host table still holds the
// name, so a cleared table cannot leave stale answers.
std::unordered_map<std::string, std::uint32_t> resolvedAddresses;

std::unordered_map<std::string, std::uint32_t>& addressOfName() { return resolvedAddresses; }

}  // namespace

std::optional<std::uint32_t> hostAddress(std::string_view name)
{
    if (auto address = parseDotted(name)) return address;
    const std::string key = asciiLowered(name);
    auto it = addressOfName().find(key);
    if (it == addressOfName().end() || !tableFind(HostTable, key, false)) return std::nullopt;
    return it->second;
}

int classifyHost(UrlRecord& record, Text<65>& out, const UrlRecord* current)
{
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
    std::optional<std::uint32_t> address = parseDotted(server);
    if (!address) {
        if (auto info = platform::resolveHost(server)) address = info->address;
    }
    if (!address) {
        logLine(kLogPlain, "  Unable to resolve host name: " + server);
        reportWrite(BothMaps, "<br>Unable to resolve host name: %s\n", server);
        tableAdd(HostTable, server, server, HostUnresolved);
        record.Flags |= kNewServer;
        return HostUnresolved;
    }

    tableAdd(HostTable, server, server, HostKnown);
    addressOfName()[server] = *address;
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
