#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/descriptor.h"
#include "support/scratch.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A request header block longer than this is a client fault worth seeing,
// not something to wait for; what came is recorded and answered.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// How long a client may take to finish its header block before it is
// answered on what it sent so far.
constexpr milliseconds kRequestWait{5000};
// How long a client that does not read may keep the reply from being sent.
constexpr milliseconds kSendWait{10000};
// After the reply, how long the client's last bytes are read and dropped:
// closing with unread input makes the kernel reset the connection, and a
// reset can throw away reply bytes the client has not read yet.
constexpr milliseconds kLingerWait{2000};
// A tunnel ends after this long with nothing relayed, or once this much went
// through it.
constexpr milliseconds kTunnelIdle{10000};
constexpr std::size_t kTunnelBytes = 64 * 1024 * 1024;

enum class Event { Ready, Stop, TimedOut, Failed };

// The position just past the empty line that ends the header block, or npos.
// A bare "\n" ends a line as well as "\r\n", so both kinds of client are seen.
std::size_t headerEnd(std::string_view data)
{
    std::size_t lineStart = 0;
    for (std::size_t at = data.find('\n'); at != std::string_view::npos; at = data.find('\n', lineStart)) {
        const std::string_view line = data.substr(lineStart, at - lineStart);
        if (line.empty() || line == "\r") return at + 1;
        lineStart = at + 1;
    }
    return std::string_view::npos;
}

std::string requestTarget(std::string_view request)
{
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kBlanks = " \t";
    const std::size_t methodEnd = line.find_first_of(kBlanks);
    if (methodEnd == std::string_view::npos) return {};
    const std::size_t start = line.find_first_not_of(kBlanks, methodEnd);
    if (start == std::string_view::npos) return {};
    const std::size_t end = line.find_first_of(kBlanks, start);
    return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool namesContentLength(std::string_view header)
{
    std::string_view name = header.substr(0, header.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return header.find(':') != std::string_view::npos && equalsIgnoringCase(name, "Content-Length");
}

std::string_view reasonPhrase(int status)
{
    static const std::map<int, std::string_view> kReasons = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Moved Temporarily"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    const auto found = kReasons.find(status);
    return found == kReasons.end() ? std::string_view("Unknown") : found->second;
}

}  // namespace

struct ScriptedHttpServer::State {
    platform::Descriptor listener;
    platform::Descriptor wakeRead;   // readable once the server is to stop
    platform::Descriptor wakeWrite;
    int port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable received;
    std::map<std::string, std::vector<CannedReply>> replies;
    std::map<std::string, std::size_t> used;
    CannedReply fallback{ScriptedHttpServer::reply(404, {"Content-Type: text/html"},
                                                   "<html><body><h1>404 Not Found</h1></body></html>\n")};
    std::vector<std::string> requests;
    std::vector<std::string> targets;
    std::size_t connections = 0;
    std::size_t unasked = 0;

    // Waits until fd has one of events, the server is told to stop, or the
    // deadline passes (none: only the first two end the wait).
    Event wait(int fd, short events, std::optional<Clock::time_point> deadline) const
    {
        for (;;) {
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
            }
            pollfd fds[2] = {{wakeRead.get(), POLLIN, 0}, {fd, events, 0}};
            const int ready = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Event::Failed;
            if (fds[0].revents != 0) return Event::Stop;
            if (ready == 0) return Event::TimedOut;
            return Event::Ready;
        }
    }

    void run()
    {
        for (;;) {
            if (wait(listener.get(), POLLIN, std::nullopt) != Event::Ready) return;
            platform::Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            // A client that gave up between its connect and our accept
            // leaves nothing to serve; the next one still must be.
            if (connection) serve(connection.get());
        }
    }

    void serve(int fd)
    {
        std::string request = readRequest(fd);
        {
            std::lock_guard lock(mutex);
            ++connections;
            if (request.empty()) ++unasked;
            received.notify_all();
        }
        if (request.empty()) return;  // a connection that said nothing has nothing to answer
        CannedReply reply = record(request);
        // A kept connection serves each request in turn until the client
        // closes it, goes quiet or a reply ends it.
        while (reply.keepOpen && !reply.silent) {
            if (reply.delay.count() > 0 && wait(-1, 0, Clock::now() + reply.delay) == Event::Stop) return;
            if (!sendRaw(fd, reply)) return;
            request = readRequest(fd);
            if (request.empty()) return;
            reply = record(request);
        }
        if (reply.delay.count() > 0 && wait(-1, 0, Clock::now() + reply.delay) == Event::Stop) return;
        if (!reply.silent && !sendRaw(fd, reply)) return;
        if (!reply.silent && !sendTail(fd, reply)) return;
        // Closed at once after a tunnel: the client keeps its end open until
        // its next request has gone out, to this very server.
        if (reply.tunnelTo != 0) relay(fd, reply.tunnelTo);
        else if (reply.reset) resetConnection(fd);
        else if (reply.silent || reply.holdOpen) drain(fd, std::nullopt);
        else lingeringClose(fd);
    }

    // The raw reply, whole or in paced pieces; false when the client went
    // away or the server is to stop.
    bool sendRaw(int fd, const CannedReply& reply) const
    {
        if (reply.byteInterval.count() <= 0) return sendAll(fd, reply.raw);
        const std::size_t piece = std::max<std::size_t>(reply.pieceBytes, 1);
        for (std::size_t at = 0; at < reply.raw.size(); at += piece) {
            if (!sendAll(fd, std::string_view(reply.raw).substr(at, piece))) return false;
            if (wait(-1, 0, Clock::now() + reply.byteInterval) == Event::Stop) return false;
        }
        return true;
    }

    bool sendTail(int fd, const CannedReply& reply) const
    {
        if (reply.tail.empty()) return true;
        std::size_t sent = 0;
        while (sent < reply.tailBytes) {
            const std::string_view piece = std::string_view(reply.tail).substr(0, reply.tailBytes - sent);
            if (!sendAll(fd, piece)) return false;
            sent += piece.size();
        }
        return true;
    }

    // Relays bytes between the client and a new connection to port, each
    // way as they come, until one side ends or the tunnel's bounds are met.
    void relay(int client, int port) const
    {
        platform::Descriptor upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!upstream || ::connect(upstream.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        char buffer[16 * 1024];
        std::size_t moved = 0;
        while (moved < kTunnelBytes) {
            pollfd fds[3] = {{wakeRead.get(), POLLIN, 0}, {client, POLLIN, 0}, {upstream.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 3, static_cast<int>(kTunnelIdle.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || fds[0].revents != 0) return;
            for (int side = 1; side <= 2; ++side) {
                if (fds[side].revents == 0) continue;
                const int from = fds[side].fd;
                const int to = side == 1 ? upstream.get() : client;
                const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                if (n <= 0 || !sendAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
                    ::shutdown(to, SHUT_WR);
                    return;
                }
                moved += static_cast<std::size_t>(n);
            }
        }
    }

    // Closes with a reset (a zero linger time) rather than an orderly end.
    static void resetConnection(int fd)
    {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }

    std::string readRequest(int fd) const
    {
        std::string data;
        const auto deadline = Clock::now() + kRequestWait;
        char buffer[4096];
        while (data.size() < kMaxRequestBytes) {
            if (wait(fd, POLLIN, deadline) != Event::Ready) break;
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, kMaxRequestBytes - data.size()), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            if (const std::size_t end = headerEnd(data); end != std::string::npos) {
                data.resize(end);
                break;
            }
        }
        return data;
    }

    CannedReply record(const std::string& request)
    {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        targets.push_back(requestTarget(request));
        CannedReply chosen = fallback;
        if (const auto found = replies.find(targets.back()); found != replies.end() && !found->second.empty()) {
            std::size_t& turn = used[found->first];
            chosen = found->second[std::min(turn, found->second.size() - 1)];
            ++turn;
        }
        received.notify_all();
        return chosen;
    }

    bool sendAll(int fd, std::string_view bytes) const
    {
        const auto deadline = Clock::now() + kSendWait;
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (n < 0 && errno == EINTR) continue;
            if (wait(fd, POLLOUT, deadline) != Event::Ready) return false;
        }
        return true;
    }

    // Reads and drops whatever the client sends until it closes, the server
    // stops or the deadline passes.
    void drain(int fd, std::optional<Clock::time_point> deadline) const
    {
        char buffer[4096];
        while (wait(fd, POLLIN, deadline) == Event::Ready) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return;
        }
    }

    void lingeringClose(int fd) const
    {
        ::shutdown(fd, SHUT_WR);
        drain(fd, Clock::now() + kLingerWait);
    }
};

ScriptedHttpServer::ScriptedHttpServer(Loopback loopback) : state_(std::make_unique<State>())
{
    State& s = *state_;
    const bool v6 = loopback == Loopback::V6;
    s.listener.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_storage address{};
    socklen_t length = loopbackAddress(v6, 0, address);
    int wake[2];
    if (!s.listener || ::bind(s.listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(s.listener.get(), SOMAXCONN) != 0 ||
        ::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "scripted HTTP server: no loopback listening socket: " << std::strerror(errno);
        return;
    }
    s.wakeRead.reset(wake[0]);
    s.wakeWrite.reset(wake[1]);
    s.port = portOf(address);
    s.thread = std::thread([&s] { s.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    State& s = *state_;
    if (s.thread.joinable()) {
        // The byte is never read, so every later wait of the thread sees it.
        const char stop = 's';
        while (::write(s.wakeWrite.get(), &stop, 1) < 0 && errno == EINTR) {
        }
        s.thread.join();
    }
}

int ScriptedHttpServer::port() const { return state_->port; }

void ScriptedHttpServer::on(const std::string& target, CannedReply reply)
{
    std::lock_guard lock(state_->mutex);
    state_->replies[target].push_back(std::move(reply));
}

void ScriptedHttpServer::otherwise(CannedReply reply)
{
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(reply);
}

std::string ScriptedHttpServer::reply(int status, const std::vector<std::string>& headers, std::string_view body)
{
    std::string out = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
    bool lengthGiven = false;
    for (const std::string& header : headers) {
        out += header + "\r\n";
        lengthGiven = lengthGiven || namesContentLength(header);
    }
    if (!body.empty() && !lengthGiven) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

std::string ScriptedHttpServer::reply11(int status, const std::vector<std::string>& headers, std::string_view body)
{
    std::string out = reply(status, headers, body);
    out.replace(0, 8, "HTTP/1.1");
    return out;
}

CannedReply ScriptedHttpServer::kept(int status, const std::vector<std::string>& headers, std::string_view body)
{
    CannedReply canned{reply11(status, headers, body)};
    canned.keepOpen = true;
    return canned;
}

std::vector<std::string> ScriptedHttpServer::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<std::string> ScriptedHttpServer::targets() const
{
    std::lock_guard lock(state_->mutex);
    return state_->targets;
}

bool ScriptedHttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds within) const
{
    std::unique_lock lock(state_->mutex);
    return state_->received.wait_for(lock, within, [&] { return state_->requests.size() >= n; });
}

std::size_t ScriptedHttpServer::connections() const
{
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::size_t ScriptedHttpServer::unaskedConnections() const
{
    std::lock_guard lock(state_->mutex);
    return state_->unasked;
}

bool ScriptedHttpServer::waitForConnections(std::size_t n, std::chrono::milliseconds within) const
{
    std::unique_lock lock(state_->mutex);
    return state_->received.wait_for(lock, within, [&] { return state_->connections >= n; });
}
