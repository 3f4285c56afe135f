#include "http/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include "console/status.h"
#include "core/settings.h"
#include "http/header_block.h"
#include "http/receive.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/tls.h"
#include "report/reports.h"
#include "restrict/hosts.h"
#include "tables/keyed_table.h"
#include "url/services.h"

namespace {

// Reports a failure the same way on the screen and in both maps.
void reportFailure(const std::string& screen, const char* mapFormat, std::string_view name)
{
    logLine(kLogPlain, screen);
    reportWrite(BothMaps, mapFormat, name);
}

// The proxy's addresses, asked of the resolver at its first connect of the
// run (again only while it cannot be resolved): every request goes to it.
struct ProxyAddresses {
    std::string name;
    std::vector<platform::Address> addresses;
};
ProxyAddresses proxyAddresses;

// The addresses to connect to for name, to be tried in turn: an address
// written as such is its own, a host the crawl has met has its addresses in
// the host table, anything else (the proxy, mostly) is asked of the resolver.
std::vector<platform::Address> addressesOf(const std::string& name)
{
    if (auto addresses = hostAddresses(name); !addresses.empty()) return addresses;
    if (name == proxyAddresses.name) return proxyAddresses.addresses;
    std::vector<platform::Address> addresses;
    if (auto info = platform::resolveHost(name)) addresses = std::move(info->addresses);
    if (!addresses.empty() && name == settings.proxyhost.view()) proxyAddresses = {name, addresses};
    return addresses;
}

// The addresses tried, for a failure line: "127.0.0.1" or "::1, 127.0.0.1".
std::string addressList(const std::vector<platform::Address>& addresses, std::size_t tried)
{
    std::string list;
    for (std::size_t i = 0; i < tried && i < addresses.size(); ++i) {
        if (i > 0) list += ", ";
        list += addresses[i].text();
    }
    return list;
}

// When to connect ahead: once the crawl has connected to one target (a
// server, or the proxy) `needed` times in a row. Each connection made ahead
// and closed unused (the next request went elsewhere or came too late, or
// the server gave it up) is a connection the server saw for nothing, so it
// doubles the run that earns the next one, up to kLongestRun; one that is
// taken brings it back to two. Crawls that stay on one server connect ahead
// for nearly every request, crawls that go from server to server now and
// then.
struct AheadPolicy {
    static constexpr int kShortestRun = 2;
    static constexpr int kLongestRun = 16;

    platform::Address address;
    std::int32_t port = -1;
    int run = 0;
    int needed = kShortestRun;

    void noteConnect(const platform::Address& toAddress, std::int32_t toPort)
    {
        run = toAddress == address && toPort == port ? run + 1 : 1;
        address = toAddress;
        port = toPort;
    }
    void noteUse(platform::AheadUse use)
    {
        if (use == platform::AheadUse::Taken) needed = kShortestRun;
        if (use == platform::AheadUse::ClosedUnused) needed = std::min(needed * 2, kLongestRun);
    }
    bool connectsAhead() const { return run >= needed; }
};

AheadPolicy ahead;

AheadPolicy& aheadPolicy() { return ahead; }

std::string authority(const UrlRecord& record) { return record.Server.str() + ":" + std::to_string(record.Port); }

// The one connection kept open between two requests, and the server it
// leads to: the scheme, server and port of its last answer, or the proxy
// itself for plain http through one (an https tunnel leads to one server).
// The crawl is breadth first and mostly on one server, so one is enough: a
// request that goes elsewhere closes it.
struct IdleConnection {
    std::string target;
    platform::Descriptor socket;
    platform::TlsSessionPtr tls;
};
IdleConnection idle;

std::string idleTarget(const UrlRecord& record)
{
    if (!settings.proxyhost.empty() && !usesTls(record.Service)) return "proxy";
    return (usesTls(record.Service) ? "https://" : "http://") + authority(record);
}

// Moves the kept connection to record when it leads where record's request
// goes and the server has not given it up (anything readable on an idle
// connection is its close, or something it had no business sending); it
// is closed otherwise.
bool takeIdleConnection(UrlRecord& record)
{
    if (!idle.socket) return false;
    const bool usable = idle.target == idleTarget(record) &&
                        platform::waitFor(idle.socket.get(), POLLIN | POLLPRI, 0) == platform::WaitResult::TimedOut;
    if (!usable) {
        closeIdleConnection();
        return false;
    }
    record.Socket = std::move(idle.socket);
    record.Tls = std::move(idle.tls);
    record.Answer.keptConnection = true;
    return true;
}

// The proxy's answer to CONNECT: its header block, read a byte at a time so
// that nothing of what the server says inside the tunnel is taken, within
// the receive time-out and the header block's bound. Empty when the proxy
// closed, stopped or went silent before the block ended.
std::string tunnelAnswer(int fd)
{
    const long deadline = platform::monotonicMilliseconds() + platform::receiveTimeout() * 1000L;
    std::string head;
    while (head.size() < kHeaderBlockLimit) {
        char c = 0;
        long n = platform::readReady(fd, &c, 1);
        if (n == platform::kNothingReady) {
            const long left = std::max(0L, deadline - platform::monotonicMilliseconds());
            if (platform::waitFor(fd, POLLIN | POLLPRI, left) != platform::WaitResult::Ready) return {};
            n = platform::readSome(fd, &c, 1);
        }
        if (n <= 0) return {};
        head.push_back(c);
        if (head.ends_with("\n\n") || head.ends_with("\n\r\n")) return head;
    }
    return {};
}

// Asks the proxy on record's socket for a tunnel to the record's server.
// False after reporting the proxy's refusal with its status line, or its
// silence. No credentials go into the request: those of the server are
// sent inside TLS, to the server alone.
bool openTunnel(UrlRecord& record)
{
    const std::string to = authority(record);
    const std::string request = "CONNECT " + to + " HTTP/1.0\r\nHost: " + to + "\r\n\r\n";
    const int fd = record.Socket.get();
    const std::string head = platform::writeAll(fd, request) < 0 ? std::string() : tunnelAnswer(fd);
    const std::string_view statusLine = trimHeaderLine(std::string_view(head).substr(0, head.find('\n')));
    const std::optional<int> status = head.empty() ? std::nullopt : parseStatusLine(statusLine);
    if (status && *status >= 200 && *status <= 299) return true;
    // A status line may be as long as the whole block: the line shows its start.
    constexpr std::size_t kStatusLineShown = 200;
    const std::string why = status ? std::string(statusLine.substr(0, kStatusLineShown)) : std::string("no answer");
    reportFailure("  *** Proxy refused the tunnel to " + to + ": " + why, "<br>%s\n",
                  "Proxy refused the tunnel to " + to + ": " + why);
    return false;
}

// The TLS handshake on record's socket, the certificate checked against
// the record's server. False after reporting why; a handshake that timed
// out counts for the server as a connect that did.
bool startTls(UrlRecord& record)
{
    std::string reason;
    record.Tls = platform::startTlsSession(record.Socket.get(), record.Server.view(), record.Port, &reason);
    if (record.Tls) return true;
    if (reason == "timed out") {
        record.Answer.timedOut = true;
        noteConnectTimeout(record);
    }
    const std::string message = "TLS with " + authority(record) + " failed: " + reason;
    reportFailure("  *** " + message, "<br>%s\n", message);
    dropConnection(record);
    return false;
}

// How one try at the addresses of a target went.
struct ConnectTry {
    int fd = -1;
    std::size_t tried = 0;     // addresses tried, the last one included
    bool timedOut = false;     // one of them let the connect time out
    bool socketFailed = false; // no socket could be made
};

// Connects to each address in turn until one answers. A refusal or a
// time-out moves on to the next; no socket, or a wait the user stopped,
// ends the try.
ConnectTry connectToAny(const std::vector<platform::Address>& addresses, std::int32_t port)
{
    ConnectTry attempt;
    for (const platform::Address& address : addresses) {
        ++attempt.tried;
        aheadPolicy().noteConnect(address, port);
        attempt.fd = platform::connectTcp(address, static_cast<std::uint16_t>(port & 0xFFFF), &attempt.socketFailed);
        const int connectError = errno;
        aheadPolicy().noteUse(platform::lastAheadUse());
        if (attempt.fd >= 0 || attempt.socketFailed) break;
        if (connectError == ETIMEDOUT) attempt.timedOut = true;
        if (connectError == ECANCELED) break;
    }
    return attempt;
}

}  // namespace

int httpConnect(UrlRecord& record)
{
    httpClose(record);
    beginAnswer(record);

    const std::string server = record.Server.str();
    if ((record.Flags & kHostUnusable) != 0 ||
        tableLookup(HostTable, server, false, nullptr) == HostUnresolved) {
        reportFailure("  *** Previously unresolved host: " + server, "<br>Previously unresolved host: %s\n",
                      server);
        return -1;
    }

    if (settings.keepalive && takeIdleConnection(record)) return record.Socket.get();

    const bool viaProxy = !settings.proxyhost.empty();
    const std::string target = viaProxy ? settings.proxyhost.str() : server;
    const std::int32_t port = viaProxy ? settings.proxyport : record.Port;

    const std::vector<platform::Address> addresses = addressesOf(target);
    if (addresses.empty()) {
        reportFailure("  *** Unable to resolve host: " + server, "<br>Unable to resolve host name: %s\n", server);
        return -1;
    }

    const ConnectTry attempt = connectToAny(addresses, port);
    if (attempt.fd < 0) {
        // However many addresses let it time out, the server did once.
        if (attempt.timedOut) {
            record.Answer.timedOut = true;
            noteConnectTimeout(record);
        }
        if (attempt.socketFailed) {
            logLine(kLogPlain, "  *** Error opening socket");
            return -1;
        }
        const std::string message = std::string(viaProxy ? "  *** Unable to connect to proxy: "
                                                         : "  *** Unable to connect to host: ") +
                                    target + " (" + addressList(addresses, attempt.tried) + ") on port " +
                                    std::to_string(port);
        reportFailure(message, "<br>%s\n", message);
        return -1;
    }
    record.Socket.reset(attempt.fd);
    if (usesTls(record.Service)) {
        if (viaProxy && !openTunnel(record)) {
            dropConnection(record);
            return -1;
        }
        if (!startTls(record)) return -1;
    }
    return attempt.fd;
}

bool connectedAhead() { return platform::lastAheadUse() == platform::AheadUse::Taken; }

void prepareNextConnection(bool onKeptConnection)
{
    const AheadPolicy& policy = aheadPolicy();
    // A pause between requests would leave the connection idle through it;
    // a server that kept the last connection will most likely keep this one.
    if (settings.sleep == 0 && policy.connectsAhead() && !onKeptConnection)
        platform::connectAhead(policy.address, static_cast<std::uint16_t>(policy.port & 0xFFFF));
    else
        platform::prepareSocket(policy.address.family);
}

void forgetConnectHistory()
{
    aheadPolicy() = AheadPolicy{};
    proxyAddresses = ProxyAddresses{};
}

void keepConnection(UrlRecord& record)
{
    closeIdleConnection();
    idle.target = idleTarget(record);
    idle.socket = std::move(record.Socket);
    idle.tls = std::move(record.Tls);
}

void closeIdleConnection()
{
    idle.tls.reset();
    idle.socket.reset();
    idle.target.clear();
}

int httpClose(UrlRecord& record)
{
    if (settings.keepalive) readOutUnreadBody(record);
    record.BodyFile.reset();
    dropConnection(record);
    return 0;
}

long httpRead(UrlRecord& record, char* buffer, std::size_t size) { return connectionRead(record, buffer, size); }

platform::WaitResult connectionWait(UrlRecord& record, long milliseconds)
{
    if (record.Tls) return platform::tlsWaitReadable(*record.Tls, milliseconds);
    return platform::waitFor(record.Socket.get(), POLLIN | POLLPRI, milliseconds);
}

long connectionRead(UrlRecord& record, char* buffer, std::size_t size)
{
    if (record.Tls) return platform::tlsReadSome(*record.Tls, buffer, size);
    return platform::readSome(record.Socket.get(), buffer, size);
}

long connectionReadReady(UrlRecord& record, char* buffer, std::size_t size)
{
    if (record.Tls) return platform::tlsReadReady(*record.Tls, buffer, size);
    return platform::readReady(record.Socket.get(), buffer, size);
}

long connectionWrite(UrlRecord& record, std::string_view data)
{
    if (record.Tls) return platform::tlsWriteAll(*record.Tls, data);
    return platform::writeAll(record.Socket.get(), data);
}

void dropConnection(UrlRecord& record)
{
    record.Tls.reset();
    record.Socket.reset();
}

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
    while (line.size() < limit) {
        char c = 0;
        if (connectionWait(record, platform::receiveTimeout() * 1000L) != platform::WaitResult::Ready) break;
        if (connectionRead(record, &c, 1) <= 0) break;
        line.push_back(c);
        if (c == stop1 || c == stop2) break;
    }
    return line.size();
}
