#include "http/connection.h"

#include <cstdio>
#include <optional>
#include <string>

#include "console/status.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "report/reports.h"
#include "restrict/hosts.h"
#include "restrict/keyed_table.h"
#include "startup/settings.h"

namespace {

// Reports a failure the same way on the screen and in both maps.
void reportFailure(const std::string& screen, const char* mapFormat, std::string_view name)
{
    logLine(kLogPlain, screen);
    reportWrite(BothMaps, mapFormat, name);
}

// The address to connect to for name: a dotted text is its own, a host the
// crawl has met has its address in the host table, anything else (the proxy,
// mostly) is asked of the resolver.
std::optional<std::uint32_t> addressOf(const std::string& name)
{
    if (auto address = hostAddress(name)) return address;
    if (auto info = platform::resolveHost(name)) return info->address;
    return std::nullopt;
}

// Where the last two connects went: the next is connected ahead only while
// they went to the same place.
struct LastTargets {
    std::uint32_t address = 0;
    std::int32_t port = -1;
    bool repeated = false;

    void note(std::uint32_t toAddress, std::int32_t toPort)
    {
        repeated = toAddress == address && toPort == port;
        address = toAddress;
        port = toPort;
    }
};

LastTargets& lastTargets()
{
    static LastTargets targets;
    return targets;
}

}  // namespace

int httpConnect(UrlRecord& record)
{
    httpClose(record);

    const std::string server = record.Server.str();
    if ((record.Flags & kHostUnusable) != 0 ||
        tableLookup(HostTable, server, false, nullptr) == HostUnresolved) {
        reportFailure("  *** Previously unresolved host: " + server, "<br>Previously unresolved host: %s\n",
                      server);
        return -1;
    }

    const bool viaProxy = !settings.proxyhost.empty();
    const std::string target = viaProxy ? settings.proxyhost.str() : server;
    const std::int32_t port = viaProxy ? settings.proxyport : record.Port;

    const std::optional<std::uint32_t> address = addressOf(target);
    if (!address) {
        reportFailure("  *** Unable to resolve host: " + server, "<br>Unable to resolve host name: %s\n", server);
        return -1;
    }

    lastTargets().note(*address, port);
    bool socketFailed = false;
    const int fd = platform::connectTcp(*address, static_cast<std::uint16_t>(port & 0xFFFF), &socketFailed);
    if (fd < 0) {
        if (socketFailed) {
            logLine(kLogPlain, "  *** Error opening socket");
            return -1;
        }
        const std::string message = std::string(viaProxy ? "  *** Unable to connect to proxy: "
                                                         : "  *** Unable to connect to host: ") +
                                    target + " (" + platform::dottedAddress(*address) + ") on port " +
                                    std::to_string(port);
        reportFailure(message, "<br>%s\n", message);
        return -1;
    }
    record.Socket.reset(fd);
    return fd;
}

bool connectedAhead() { return platform::tookConnectionAhead(); }

void prepareNextConnection()
{
    const LastTargets& last = lastTargets();
    // A pause between requests would leave the connection idle through it.
    if (settings.sleep == 0 && last.repeated)
        platform::connectAhead(last.address, static_cast<std::uint16_t>(last.port & 0xFFFF));
    else
        platform::prepareSocket();
}

int httpClose(UrlRecord& record)
{
    record.BodyFile.reset();
    record.Socket.reset();
    return 0;
}

long httpRead(int socket, char* buffer, std::size_t size) { return platform::readSome(socket, buffer, size); }

std::size_t httpReadLine(UrlRecord& record, std::string& line, std::size_t size, char stop1, char stop2)
{
    line.clear();
    if (size == 0) return 0;
    const std::size_t limit = size - 1;

    if (std::FILE* body = record.BodyFile.get()) return platform::readStreamLine(body, line, size, stop1, stop2);

    // Straight from the connection, which is only the case when no body file
    // could be made: one byte per read, so that nothing past the line is
    // taken from the socket, and each read waits no longer than the receive
    // time-out.
    if (!record.Socket) return 0;
    const int fd = record.Socket.get();
    while (line.size() < limit) {
        char c = 0;
        if (platform::waitReadable(fd) != platform::WaitResult::Readable) break;
        if (platform::readSome(fd, &c, 1) <= 0) break;
        line.push_back(c);
        if (c == stop1 || c == stop2) break;
    }
    return line.size();
}
