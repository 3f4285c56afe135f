#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "answer.h"
#include "request.h"

namespace serve {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Named limits of a connection: a request header block larger than this is
// refused, a client silent this long is dropped, a client that takes no
// bytes this long is given up, and what a client sends beyond its request is
// read and dropped for at most this long and this much (see linger).
constexpr std::size_t kHeadLimit = 16384;
constexpr milliseconds kRequestWait{10000};
constexpr milliseconds kSendWait{10000};
constexpr milliseconds kLingerWait{2000};
constexpr std::size_t kLingerLimit = 1 << 20;
constexpr std::size_t kChunk = 65536;
constexpr int kBacklog = 64;

volatile std::sig_atomic_t stopRequested = 0;
int stopPipeWrite = -1;

extern "C" void onStopSignal(int)
{
    const int saved = errno;
    stopRequested = 1;
    const char byte = 's';
    if (stopPipeWrite >= 0 && ::write(stopPipeWrite, &byte, 1) < 0) {
        // A full pipe already holds a wake-up; nothing more to say.
    }
    errno = saved;
}

struct StopSignal {
    Descriptor read;
    Descriptor write;
};

bool installStopSignal(StopSignal& stop)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    stop.read.reset(fds[0]);
    stop.write.reset(fds[1]);
    stopPipeWrite = stop.write.get();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal must cut every wait short.
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) return false;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

enum class Wait { Ready, TimedOut, Stopping };

// Waits until fd is ready for events, the deadline passes or a stop signal
// arrives.
Wait waitFor(int fd, short events, Clock::time_point deadline, const StopSignal& stop)
{
    for (;;) {
        if (stopRequested) return Wait::Stopping;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::TimedOut;
        pollfd fds[2] = {{fd, events, 0}, {stop.read.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return Wait::TimedOut;
        if (ready > 0 && fds[1].revents != 0) return Wait::Stopping;
        if (ready > 0 && fds[0].revents != 0) return Wait::Ready;
    }
}

// Sends every byte, waiting at most kSendWait for each step of progress.
bool sendAll(int fd, std::string_view bytes, const StopSignal& stop)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(fd, POLLOUT, Clock::now() + kSendWait, stop) != Wait::Ready) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Sends the answer and returns the number of body bytes sent.
std::uint64_t sendReply(int fd, const Reply& reply, const StopSignal& stop)
{
    if (!sendAll(fd, reply.head(), stop) || !reply.withBody) return 0;
    if (!reply.file) return sendAll(fd, reply.body, stop) ? reply.body.size() : 0;
    std::uint64_t sent = 0;
    std::string buffer(kChunk, '\0');
    while (sent < reply.fileSize) {
        const ssize_t n = ::read(reply.file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A file cut short meanwhile ends the answer early; the closed
        // connection tells the client it got less than announced.
        if (n <= 0) break;
        if (!sendAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)), stop)) break;
        sent += static_cast<std::uint64_t>(n);
    }
    return sent;
}

// Closing a socket that still holds unread bytes resets the connection, and
// a reset can make the client drop the answer it has not read yet. So when
// the client sent more than its header block (a body, a second request), the
// rest is read and dropped for a bounded time first. A client that sent only
// its request is let go at once: waiting on it would hold every other one.
void linger(int fd, bool sentMore, const StopSignal& stop)
{
    ::shutdown(fd, SHUT_WR);
    char probe;
    const ssize_t pending = ::recv(fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK);
    if (!sentMore && pending <= 0) return;
    const auto deadline = Clock::now() + kLingerWait;
    std::size_t discarded = 0;
    char buffer[4096];
    while (discarded < kLingerLimit && waitFor(fd, POLLIN, deadline, stop) == Wait::Ready) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        discarded += static_cast<std::size_t>(n);
    }
}

void logRequest(const std::string& peer, std::string_view head, int status, std::uint64_t bytes)
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    char when[32];
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S +0000", &t);  // the C locale: English month names
    std::fprintf(stderr, "%s [%s] \"%s\" %d %llu\n", peer.c_str(), when, printableRequestLine(head).c_str(), status,
                 static_cast<unsigned long long>(bytes));
    std::fflush(stderr);
}

void serveConnection(int fd, const std::string& peer, const Site& site, bool verbose, const StopSignal& stop)
{
    std::string received;
    const auto deadline = Clock::now() + kRequestWait;
    std::size_t end = std::string::npos;
    while ((end = headEnd(received)) == std::string::npos && received.size() <= kHeadLimit) {
        // A client that says nothing in time, hangs up early or is there
        // when the server stops gets no answer: there is nobody to read it.
        if (waitFor(fd, POLLIN, deadline, stop) != Wait::Ready) return;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        received.append(buffer, static_cast<std::size_t>(n));
    }

    Reply reply;
    if (end == std::string::npos || end > kHeadLimit) {
        reply = errorPage(400, false);
    } else if (const std::optional<Request> request = parseRequest(std::string_view(received).substr(0, end))) {
        reply = answer(*request, site);
    } else {
        reply = errorPage(400, false);
    }
    const std::uint64_t bytes = sendReply(fd, reply, stop);
    if (verbose) logRequest(peer, received, reply.status, bytes);
    linger(fd, end != std::string::npos && received.size() > end, stop);
}

Descriptor listenOnLoopback(int port, int& chosen)
{
    Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return listener;
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), kBacklog) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Descriptor();
    chosen = ntohs(address.sin_port);
    return listener;
}

// Written beside and renamed into place, so that a script that sees the file
// never reads half a number.
bool announcePort(const std::string& file, int port)
{
    const std::string partial = file + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return false;
    const bool written = std::fprintf(out, "%d\n", port) > 0;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(partial.c_str(), file.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

std::string peerName(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

int runServer(const Options& options)
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(options.root, error);
    if (error || !std::filesystem::is_directory(root, error)) {
        std::fprintf(stderr, "quillmere-serve: not a directory: %s\n", options.root.c_str());
        return 1;
    }
    StopSignal stop;
    if (!installStopSignal(stop)) {
        std::fprintf(stderr, "quillmere-serve: cannot install the stop signals: %s\n", std::strerror(errno));
        return 1;
    }
    Site site{root.string(), options.areas, 0};
    const Descriptor listener = listenOnLoopback(options.port, site.port);
    if (!listener) {
        std::fprintf(stderr, "quillmere-serve: cannot listen on 127.0.0.1:%d: %s\n", options.port, std::strerror(errno));
        return 1;
    }
    if (!options.portFile.empty() && !announcePort(options.portFile, site.port)) {
        std::fprintf(stderr, "quillmere-serve: cannot write the port file %s: %s\n", options.portFile.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (options.verbose)
        std::fprintf(stderr, "quillmere-serve: serving %s on http://127.0.0.1:%d/\n", site.root.c_str(), site.port);

    while (!stopRequested) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (stopRequested || fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        Descriptor connection(
            ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) continue;  // the client gave up already, or descriptors ran out for a moment
        serveConnection(connection.get(), peerName(peer), site, options.verbose, stop);
    }
    stopPipeWrite = -1;
    return 0;
}

}  // namespace serve
