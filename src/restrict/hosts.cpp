#include "restrict/hosts.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "console/status.h"
#include "platform/ascii.h"
#include "platform/process.h"
#include "report/reports.h"
#include "restrict/keyed_table.h"
#include "restrict/limits.h"
#include "restrict/robots.h"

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
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(s[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != s.size()) return std::nullopt;
    // Network byte order: the first part is the lowest-addressed byte.
    std::uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// The address entry that classifyHost records for each new resolved host,
// found by its canonical name (lower case). The host table is sorted by key,
// so without this the address of a canonical name could only be found by
// walking the table. An answer is used only while the table still holds that
// address entry for that name, so a cleared table cannot leave stale answers.
std::unordered_map<std::string, std::string>& addressOfCanonical()
{
    static std::unordered_map<std::string, std::string> index;
    return index;
}

std::optional<std::uint32_t> recordedAddress(std::string_view canonical)
{
    auto& index = addressOfCanonical();
    auto it = index.find(asciiLowered(canonical));
    if (it == index.end()) return std::nullopt;
    const TableEntry* entry = tableFind(HostTable, it->second, false);
    if (!entry || !entry->Alias || !equalsIgnoringCase(*entry->Alias, canonical)) return std::nullopt;
    return parseDotted(entry->Key);
}

}  // namespace

std::optional<std::uint32_t> hostAddress(std::string_view name)
{
    std::string current(name);
    // A recorded alias always names a canonical name, which has no alias of
    // its own, so one step suffices; the bound only guards odd table contents.
    for (int step = 0; step < 4; ++step) {
        if (auto address = parseDotted(current)) return address;
        if (auto address = recordedAddress(current)) return address;
        const TableEntry* entry = tableFind(HostTable, current, false);
        if (!entry || !entry->Alias) return std::nullopt;
        current = *entry->Alias;
    }
    return std::nullopt;
}

int classifyHost(UrlRecord& record, Text<65>& out)
{
    if (record.Server.empty()) {
        out.clear();
        return HostKnown;
    }
    // Every host after its first link is answered here, from the index alone.
    std::string known;
    if (const int code = tableLookup(HostTable, record.Server, false, &known); code != 0) {
        out = known;
        return code;
    }

    record.Server = asciiLowered(record.Server);
    const std::string server = record.Server.str();

    int code = HostKnown;
    std::string addressText;
    std::optional<std::uint32_t> address = hostAddress(server);
    if (!address) {
        if (auto info = platform::resolveHost(server)) address = info->address;
    }
    if (address) {
        addressText = platform::dottedAddress(*address);
    } else {
        logLine(kLogPlain, "  Unable to resolve host name: " + server);
        reportWrite(BothMaps, "<br>Unable to resolve host name: %s\n", server);
        code = HostUnresolved;
        addressText = server;
    }

    if (const TableEntry* sameAddress = tableFind(HostTable, addressText, false)) {
        const std::string canonical = sameAddress->text();
        tableAdd(HostTable, server, canonical, HostKnown);
        out = canonical;
        return HostKnown;
    }

    tableAdd(HostTable, server, server, code);
    record.Flags |= kNewServer;
    if (addressText != server) {
        tableAdd(HostTable, addressText, server, HostKnown);
        addressOfCanonical()[server] = addressText;
        if (!isDepthRestricted(record.Depth) && !isHostRestricted(server)) fetchRobots(record);
    }
    if (&out != &record.Server) out = server;
    return code;
}
