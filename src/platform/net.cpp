#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/terminal.h"

namespace platform {
namespace {
constexpr int kDefaultReceiveTimeout = 120;
int timeoutSeconds = kDefaultReceiveTimeout;

// The test seam's replacement of systemConnect; none: the real one.
ConnectFn connector;

// Waits are cut into slices this long, with the installed check between
// them: a key must be able to end the wait for a silent server.
constexpr long kWaitSlice = 500;

WaitCheck waitCheck;

int systemFamily(Address::Family family) { return family == Address::Family::V6 ? AF_INET6 : AF_INET; }

// A socket made while the last answer came, for the next connection, and
// the family it was made for.
Descriptor spareSocket;
Address::Family spareFamily = Address::Family::V4;

// Every socket of a connection is non-blocking from the start: its connect
// is waited for within the receive time-out, every read and write waits
// for its socket as it goes, and so a connection made ahead is taken as it
// is, with no system call to make it block again.
int newStreamSocket(Address::Family family)
{
    return ::socket(systemFamily(family), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// The system's form of address and port, and its length.
struct SocketAddress {
    struct sockaddr_storage storage {};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SocketAddress socketAddress(const Address& address, std::uint16_t port)
{
    SocketAddress target;
    if (address.family == Address::Family::V6) {
        auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&target.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        std::memcpy(&in6->sin6_addr, address.bytes.data(), sizeof in6->sin6_addr);
        target.length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<struct sockaddr_in*>(&target.storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        std::memcpy(&in4->sin_addr, address.bytes.data(), sizeof in4->sin_addr);
        target.length = sizeof *in4;
    }
    return target;
}

// The socket made ahead when it is of family, else a new one; a spare of
// the other family is closed unused.
int socketFor(Address::Family family)
{
    if (spareSocket && spareFamily == family) return spareSocket.release();
    spareSocket.reset();
    return newStreamSocket(family);
}

// The connection begun ahead: its socket (non-blocking until taken), where
// it leads and when it was begun.
struct ConnectionAhead {
    Descriptor socket;
    Address address;
    std::uint16_t port = 0;
    long begun = 0;

    bool leadsTo(const Address& toAddress, std::uint16_t toPort) const
    {
        return socket && address == toAddress && port == toPort &&
               monotonicMilliseconds() - begun < kConnectionAheadLife * 1000L;
    }
};

ConnectionAhead connectionAhead;
AheadUse aheadUse = AheadUse::NoneMade;

// Whether the server has given up on a connection it has not been asked
// anything on: it closed it, reset it, or spoke first (a server too busy
// for another connection may say so at once). A handshake that failed
// shows here too. One look, no wait.
bool givenUp(int fd)
{
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN | POLLRDHUP;
    return ::poll(&p, 1, 0) != 0;
}

// The connection made ahead to address and port; -1 (and the connection closed) when there is none, it leads
// elsewhere or is old, or the server has given it up. It may still be in its
// handshake: the request written on it waits for that, as a blocking connect
// would have. A connection the server gives up in the moment before the
// request brings no answer; the caller tells that apart from a new
// connection by lastAheadUse.
int takeConnectionAhead(const Address& address, std::uint16_t port)
{
    ConnectionAhead& ahead = connectionAhead;
    if (!ahead.socket) return -1;
    const bool fits = ahead.leadsTo(address, port);
    Descriptor socket = std::move(ahead.socket);
    if (!fits || givenUp(socket.get())) {
        aheadUse = AheadUse::ClosedUnused;
        return -1;
    }
    aheadUse = AheadUse::Taken;
    return socket.release();
}
}  // namespace

int connectTcp(const Address& address, std::uint16_t port, bool* socketFailed)
{
    aheadUse = AheadUse::NoneMade;
    if (connector) return connector(address, port, socketFailed);
    return systemConnect(address, port, socketFailed);
}

ConnectFn setConnector(ConnectFn fn) { return std::exchange(connector, std::move(fn)); }

int systemConnect(const Address& address, std::uint16_t port, bool* socketFailed)
{
    if (socketFailed) *socketFailed = false;
    if (const int ahead = takeConnectionAhead(address, port); ahead >= 0) return ahead;
    Descriptor fd(socketFor(address.family));
    if (!fd) {
        if (socketFailed) *socketFailed = true;
        return -1;
    }
    // Waited for within the receive time-out: a host that drops our packets
    // would otherwise hold the crawl for the kernel's minutes of retries,
    // with no key seen.
    const SocketAddress target = socketAddress(address, port);
    if (::connect(fd.get(), target.get(), target.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return -1;
        const WaitResult waited = waitFor(fd.get(), POLLOUT, timeoutSeconds * 1000L);
        if (waited != WaitResult::Ready) {
            errno = waited == WaitResult::TimedOut ? ETIMEDOUT : ECANCELED;
            return -1;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return fd.release();
}

void prepareSocket(Address::Family family)
{
    if (spareSocket && spareFamily == family) return;
    spareSocket.reset(newStreamSocket(family));
    spareFamily = family;
}

void dropSpareSocket()
{
    spareSocket.reset();
    connectionAhead.socket.reset();
}

void connectAhead(const Address& address, std::uint16_t port)
{
    ConnectionAhead& ahead = connectionAhead;
    if (connector) return;
    if (ahead.leadsTo(address, port)) return;
    ahead.socket.reset(newStreamSocket(address.family));
    if (!ahead.socket) return;
    const SocketAddress target = socketAddress(address, port);
    if (::connect(ahead.socket.get(), target.get(), target.length) != 0 &&
        errno != EINPROGRESS) {
        ahead.socket.reset();
        return;
    }
    ahead.address = address;
    ahead.port = port;
    ahead.begun = monotonicMilliseconds();
}

AheadUse lastAheadUse() { return aheadUse; }

WaitCheck setWaitCheck(WaitCheck check) { return std::exchange(waitCheck, std::move(check)); }

WaitResult waitFor(int fd, short events, long milliseconds)
{
    const long started = monotonicMilliseconds();
    const long end = started + std::max(0L, milliseconds);
    bool heldOutputShown = !termHoldsOutput();
    for (;;) {
        const long left = end - monotonicMilliseconds();
        const long slice = std::clamp(left, 0L, kWaitSlice);
        struct pollfd p {};
        p.fd = fd;
        p.events = events;
        const int rc = ::poll(&p, 1, static_cast<int>(slice));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return WaitResult::Failed;
        if (rc > 0) return WaitResult::Ready;
        if (left <= slice) return WaitResult::TimedOut;
        // Lines held for a log go out once the server has kept us a second,
        // so that the log shows what a slow server is being asked for.
        if (!heldOutputShown && monotonicMilliseconds() - started >= 1000) {
            termFlushAll();
            heldOutputShown = true;
        }
        if (waitCheck && !waitCheck()) return WaitResult::Stopped;
    }
}

WaitResult waitReadable(int fd, int seconds)
{
    if (seconds < 0) seconds = timeoutSeconds;
    return waitFor(fd, POLLIN | POLLPRI, seconds * 1000L);
}

long readSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A socket that does not block, read before its bytes came: waited
        // for as a blocking read would have.
        const WaitResult waited = waitReadable(fd);
        if (waited != WaitResult::Ready) {
            errno = waited == WaitResult::TimedOut ? ETIMEDOUT : ECANCELED;
            return -1;
        }
    }
}

long readReady(int fd, char* buffer, std::size_t size)
{
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNothingReady;
    return static_cast<long>(n);
}

long writeAll(int fd, std::string_view data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // A server that takes no more of the request is waited for as one
        // that sends nothing is.
        const WaitResult waited = waitFor(fd, POLLOUT, timeoutSeconds * 1000L);
        if (waited != WaitResult::Ready) {
            errno = waited == WaitResult::TimedOut ? ETIMEDOUT : ECANCELED;
            return -1;
        }
    }
    return static_cast<long>(sent);
}

int setReceiveTimeout(int seconds) { return std::exchange(timeoutSeconds, seconds); }
int receiveTimeout() { return timeoutSeconds; }

std::string_view systemName()
{
    // The system does not change under a run: asked once, not for every request.
    static const std::string name = [] {
        struct utsname u {};
        return ::uname(&u) == 0 && u.sysname[0] ? std::string(u.sysname) : std::string("Linux");
    }();
    return name;
}

}  // namespace platform
