// One request and its response, httpRequest plus httpResponse, for small
// documents from a loopback server, beside the bare cost of the same traffic:
// a connect, one write and reads until the server closes. The difference is
// what the client adds per document (the body file, the header reading, the
// progress lines); it must stay small beside the network's own cost.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/settings.h"
#include "crawl/link_queue.h"
#include "crawl/robots_fetch.h"
#include "http/connection.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "restrict/hosts.h"
#include "url/url_parser.h"
#include "store/local_names.h"

namespace {

// A loopback server that answers every connection with one canned reply:
// it reads the request head, writes the reply and closes.
class CannedServer {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back for port(). The thread starts last, once listen_, port_ and reply_ are set; a client
    // that connects before serve() reaches accept waits in the listen backlog.
    explicit CannedServer(std::string reply) : reply_(std::move(reply))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listen_, 128);
        socklen_t len = sizeof at;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &len);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag goes up first, so that serve() leaves its loop when it next
    // tests it, and the descriptor is closed after the join, so that the thread cannot poll a
    // number that has since been given to another file.
    ~CannedServer()
    {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }

private:
    // Connections are served one at a time, on this one thread.
    void serve()
    {
        char buffer[4096];
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // The 200 ms limit bounds how long an idle server takes to notice stop_; a timeout or
            // a failed poll goes back to the loop's test.
            if (::poll(&p, 1, 200) <= 0) continue;
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head;
            // The head may arrive in pieces. Searching all of it after each read also finds a
            // blank line split between two reads. If the client closes early, the loop ends and
            // the reply is sent all the same.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    std::string reply_;
    int listen_ = -1;
    int port_ = 0;
    // Written by the destructor's thread while serve() reads it, hence atomic; reply_ needs no
    // lock because it stays unchanged once the thread runs.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string smallDocument()
{
    const std::string body(10 * 1024, 'x');
    return "HTTP/1.0 200 OK\r\nServer: bench\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n" + body;
}

// Replaces the terminal with one that drops output and reports no keys waiting, so terminal speed
// stays out of the timings.
void quietConsole()
{
    platform::TerminalDevice quiet;
    quiet.write = [](std::string_view) {};
    quiet.flush = [] {};
    quiet.pending = [] { return 0; };
    quiet.readChar = [] { return -1; };
    quiet.setMode = [](bool, bool) {};
    quiet.discardInput = [] {};
    quiet.keysPossible = [] { return false; };
    platform::installTerminal(std::move(quiet));
}

void BM_RequestAndResponse(benchmark::State& state)
{
    applyDefaultSettings();
    installRobotsFetch();
    installHostClassifier(currentDocument);
    settings.sleep = 0;
    settings.setLocalpath("/tmp");
    quietConsole();
    platform::setResolver([](const std::string& name) -> std::optional<platform::HostInfo> {
        return platform::HostInfo{name, {platform::Address::v4(htonl(INADDR_LOOPBACK))}};
    });
    CannedServer server(smallDocument());
    UrlRecordPtr record = newNamedUrlRecord("http://bench.test:" + std::to_string(server.port()) + "/a.html", nullptr);
    for (auto _ : state) {
        httpConnect(*record);
        httpRequest(*record, "GET");
        benchmark::DoNotOptimize(httpResponse(*record));
        httpClose(*record);
    }
    // The connection made ahead for a next request that never comes would
    // hold the server's thread in its read of a request.
    closeFinishedConnections();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestAndResponse)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_BareConnectWriteRead(benchmark::State& state)
{
    CannedServer server(smallDocument());
    // The server looks just for the blank line that ends the head, so this shorter request gets
    // the same reply as the client's.
    const std::string request = "GET /a.html HTTP/1.0\r\nHost: bench.test\r\n\r\n";
    char buffer[64 * 1024];
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Ends at 0, when the server has closed, or at -1 on an error; the bytes are thrown away.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareConnectWriteRead)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
