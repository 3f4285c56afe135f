/*
 * Loopback TCP exchanges for tests, with every read bounded by poll(). The constructor keeps a
 * socket only when the connect succeeds, and the sending and reading calls check connected()
 * first, so a failed connect shows as false results or empty text. All reading passes through
 * pump(), which appends to received_ and notes the end of the stream in peerClosed_. The waiting
 * methods differ only in when they stop calling it.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

using Clock = std::chrono::steady_clock;

LoopbackClient::LoopbackClient(int port)
{
    platform::Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A loopback connect is answered at once, accepted or refused; it never waits on the network.
    int result;
    do result = s ? ::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) : -1;
    while (result != 0 && errno == EINTR);
    if (result == 0) socket_ = std::move(s);
}

bool LoopbackClient::send(std::string_view bytes)
{
    while (connected() && !bytes.empty()) {
        // MSG_NOSIGNAL makes writing to a closed peer an error return; a SIGPIPE would end the
        // whole test process.
        const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A send may take only part: of 10 bytes with 4 taken, the next round offers the remaining
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return connected();
}

void LoopbackClient::finishSending()
{
    if (connected()) ::shutdown(socket_.get(), SHUT_WR);
}

bool LoopbackClient::pump(Clock::time_point deadline)
{
    if (!connected() || peerClosed_) return false;
    const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now()).count();
    pollfd p{socket_.get(), POLLIN, 0};
    // A deadline already past becomes 0, which still collects waiting bytes; a negative timeout
    // would make poll() wait without limit.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
        if (errno == EINTR) return true;
        peerClosed_ = true;  // a reset ends the connection as surely as a close
        return false;
    }
    if (n == 0) {
        peerClosed_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool LoopbackClient::readUntilClosed(Duration within)
{
    const auto deadline = Clock::now() + within;
    while (pump(deadline)) {
    }
    return peerClosed_;
}

bool LoopbackClient::readAtLeast(std::size_t n, Duration within)
{
    const auto deadline = Clock::now() + within;
    // Bytes from earlier reads count towards n, so nothing is awaited when enough are already
    // held.
    while (received_.size() < n && pump(deadline)) {
    }
    return received_.size() >= n;
}

bool LoopbackClient::staysQuiet(Duration within)
{
    const std::size_t before = received_.size();
    pump(Clock::now() + within);
    return received_.size() == before && !peerClosed_;
}

std::string rawExchange(int port, std::string_view request, LoopbackClient::Duration within)
{
    LoopbackClient client(port);
    client.send(request);
    client.readUntilClosed(within);
    return client.received();
}
