#pragma once
// A scripted HTTP server on 127.0.0.1 (or ::1), on a port chosen at run time, for
// tests of the client: each path has a canned reply (the raw bytes to send:
// status line, headers and body exactly as given), optionally after a delay,
// optionally followed by holding the connection open instead of closing it.
// Every raw request received is recorded, so tests assert the exact bytes
// the client sent. It runs on a thread of its own and stops (joining that
// thread, closing every socket) when the object goes. Every wait is bounded.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CannedReply {
    std::string raw;                       // sent as is
    std::chrono::milliseconds delay{0};    // before anything is sent
    bool holdOpen = false;                 // keep the connection open after raw (until the client closes or the server stops)
    bool silent = false;                   // accept and send nothing (until the client closes or the server stops)
    // Hostile behaviours, each bounded so that no test can send without end:
    std::chrono::milliseconds byteInterval{0};  // raw goes out in pieces, this long apart ...
    std::size_t pieceBytes = 1;            // ... of this many bytes each
    std::string tail{};                    // after raw, sent again and again ...
    std::size_t tailBytes = 0;             // ... until this many bytes of it went out (or the client closed)
    bool reset = false;                    // end with a connection reset instead of a close
    // After raw, the next request is read on the same connection (an
    // HTTP/1.1 server's persistent connection), within the request wait;
    // the reply to it decides again. A client that closes ends it.
    bool keepOpen = false;
    // A proxy's tunnel: after raw, the connection is relayed both ways to
    // this port on 127.0.0.1 until either side ends it (0: no tunnel).
    int tunnelTo = 0;
};

class ScriptedHttpServer {
public:
    // The loopback address it listens on.
    enum class Loopback { V4, V6 };
    explicit ScriptedHttpServer(Loopback loopback = Loopback::V4);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const;

    // The reply for requests whose target (the second word of the request
    // line, exactly, e.g. "/a.html" or "http://host/a.html") is target.
    // Several replies for one target are used in turn, the last one then
    // for every further request.
    void on(const std::string& target, CannedReply reply);
    void on(const std::string& target, std::string raw) { on(target, CannedReply{std::move(raw)}); }
    // The reply when no target matches (default: a 404 with a short body).
    void otherwise(CannedReply reply);

    // Convenience: a whole "HTTP/1.0 <status>" reply with the given headers
    // (each without line end) and body, Content-Length added when body is
    // not empty and no Content-Length header is given.
    static std::string reply(int status, const std::vector<std::string>& headers, std::string_view body);
    // The same as "HTTP/1.1 <status>", for a server that keeps its connections.
    static std::string reply11(int status, const std::vector<std::string>& headers, std::string_view body);
    // A reply the client is to read on a kept connection: reply11 with
    // keepOpen set.
    static CannedReply kept(int status, const std::vector<std::string>& headers, std::string_view body);

    // Every request received so far, each the raw bytes up to and including
    // the empty line that ends its header block (or what came before the
    // client closed), in the order received.
    std::vector<std::string> requests() const;
    // The request targets received so far, in order.
    std::vector<std::string> targets() const;
    // Waits (at most within) until at least n requests have been received.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds within = std::chrono::milliseconds(5000)) const;
    // The connections served so far (a kept one counts once), and how many
    // of them the client closed without a request; waitForConnections waits (at most within) until at
    // least n have been served.
    std::size_t connections() const;
    std::size_t unaskedConnections() const;
    bool waitForConnections(std::size_t n, std::chrono::milliseconds within = std::chrono::milliseconds(5000)) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
