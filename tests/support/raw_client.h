#pragma once
// A bare loopback client for tests of the test servers themselves: bytes go
// out exactly as given and come back exactly as sent, every wait bounded.
// It stands apart from the program's own HTTP client, so that a fault in
// one cannot hide a fault in the other.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

class LoopbackClient {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kDefaultWait{5000};

    // Connects to 127.0.0.1:port; connected() tells whether that worked.
    explicit LoopbackClient(int port);

    bool connected() const { return socket_.valid(); }
    // Sends every byte; false when the connection would not take them.
    bool send(std::string_view bytes);
    // Says that nothing more will be sent, keeping the reading half open.
    void finishSending();
    // Reads until the peer closes the connection; false when the time is up first.
    bool readUntilClosed(Duration within = kDefaultWait);
    // Reads until at least n bytes came in all; false when the peer closed
    // or the time was up first.
    bool readAtLeast(std::size_t n, Duration within = kDefaultWait);
    // True when neither a byte nor the end of the connection arrives in the
    // time given: the way to see that a peer keeps a connection open.
    bool staysQuiet(Duration within);

    const std::string& received() const { return received_; }
    bool peerClosed() const { return peerClosed_; }

private:
    // Reads what is there within the time left; false once nothing more can come.
    bool pump(std::chrono::steady_clock::time_point deadline);

    platform::Descriptor socket_;
    std::string received_;
    bool peerClosed_ = false;
};

// Connects, sends request, and returns everything received until the peer
// closed (or the time was up).
std::string rawExchange(int port, std::string_view request, LoopbackClient::Duration within = LoopbackClient::kDefaultWait);
