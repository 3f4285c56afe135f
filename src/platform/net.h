#pragma once
// TCP as the HTTP client needs it: one connection over IPv4 or IPv6, a wait for data with
// a time-out, reads and one whole write. The connect and the write are
// bounded by the receive time-out as the wait is, which is a seam so that
// tests of a silent server need not wait two minutes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/address.h"

namespace platform {

// Connects a new stream socket to address and port, through the current
// connector. The descriptor, or -1 with the failing step
// in *socketFailed (true when no socket could be made, false when the
// connect itself failed).
int connectTcp(const Address& address, std::uint16_t port, bool* socketFailed);

// Test seam: replaces the connector; returns the previous one. An empty
// function restores the system's. Tests use it to keep the program away
// from servers they did not start.
using ConnectFn = std::function<int(const Address& address, std::uint16_t port, bool* socketFailed)>;
ConnectFn setConnector(ConnectFn fn);
// The system's connector itself: a connect waited for at most the receive
// time-out (errno ETIMEDOUT after it, ECANCELED when the wait check stopped
// it), on the socket made ahead when there is one; the socket it gives does not
// block (readSome and writeAll wait for it).
int systemConnect(const Address& address, std::uint16_t port, bool* socketFailed);
// Makes ahead the socket the system's connector takes next, so that making it
// can fall into a wait; an unconnected socket is nothing a server sees. It is
// of one family: a connect to an address of the other closes it unused.
// dropSpareSocket closes it unused, and the connection made ahead with it.
void prepareSocket(Address::Family family);
void dropSpareSocket();

// Begins, without waiting, a connection to address and port for the system's
// connector to take next: the handshake then runs while an answer is awaited
// instead of before the next request. The connector takes it only for the
// same address and port, within kConnectionAheadLife seconds and while the
// server has not closed it; any other connect closes it unused. Nothing is
// connected ahead while a test's connector is installed.
inline constexpr int kConnectionAheadLife = 2;
void connectAhead(const Address& address, std::uint16_t port);
// What the last connect did with the connection made ahead: there was none,
// it took it (one a server may have dropped since, unlike a new one), or it
// closed it unused (it led elsewhere, had waited too long, or the server had
// given it up).
enum class AheadUse { NoneMade, Taken, ClosedUnused };
AheadUse lastAheadUse();

enum class WaitResult { Ready, TimedOut, Failed, Stopped };
// Waits until fd has one of the poll events (or hangs up or fails), at most
// milliseconds; the installed wait check runs every half second meanwhile
// and ends the wait with Stopped when it answers false.
WaitResult waitFor(int fd, short events, long milliseconds);
// waitFor data, a hang-up or an exceptional condition, at most seconds (the
// receive time-out in force when seconds is negative).
WaitResult waitReadable(int fd, int seconds = -1);
// Installs the check that a long wait asks whether to go on (the crawl's:
// has the user quit?); returns the previous one. None: waits run to their end.
using WaitCheck = std::function<bool()>;
WaitCheck setWaitCheck(WaitCheck check);

// One read of at most size bytes: the count, 0 at end of stream, -1 on error.
// On a socket that does not block it waits for the bytes as a blocking read
// would, within the receive time-out (errno ETIMEDOUT after it).
long readSome(int fd, char* buffer, std::size_t size);
// readSome for what fd holds already, never waiting: kNothingReady when the
// bytes that are coming have not come yet.
inline constexpr long kNothingReady = -2;
long readReady(int fd, char* buffer, std::size_t size);
// Writes all of data, going on after short writes; the bytes written, or -1
// (errno ETIMEDOUT when the peer took nothing for the receive time-out). A
// peer that has gone away makes this fail rather than raise SIGPIPE.
long writeAll(int fd, std::string_view data);

// The receive time-out in seconds (120 unless a test changed it); returns
// the previous value.
int setReceiveTimeout(int seconds);
int receiveTimeout();

// The name of this operating system as uname reports it ("Linux").
std::string_view systemName();

}  // namespace platform
