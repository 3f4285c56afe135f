// The bytes a request puts on the wire, and how the response is received.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "http/connection.h"
#include "http/fetch.h"
#include "console/status.h"
#include "http/request.h"
#include "http/receive.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "tables/keyed_table.h"
#include "core/settings.h"
#include "unit/http/http_fixture.h"
#include "store/local_names.h"
#include "support/records.h"

namespace {

// Tries at finding a port free on both loopback addresses.
constexpr int kPortAttempts = 50;

class HttpRequestTest : public HttpFixture {};

TEST_F(HttpRequestTest, RequestBytesForEachSetting)
{
    struct Case {
        const char* name;
        const char* path;
        void (*setUp)(UrlRecord&);
        // {H} the Host header value, {U} the whole URL, {P} the proxy port.
        const char* expected;
        const char* target = nullptr;  // what the server sees, when not the path
        ExchangeMode mode = ExchangeMode::Document;
    };
    static const std::string kMarker = std::string(kDeclinedCredentials);
    static const std::string kCredentials = "YWxpY2U6czNjcmV0";
    const Case cases[] = {
        {"direct GET", "/a/b.html", [](UrlRecord&) {},
         "GET /a/b.html HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n"},
        {"through a proxy", "/a/b.html",
         [](UrlRecord&) {
             settings.proxyhost = "proxy.test";
         },
         "GET {U} HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n",
         "{U}"},
        {"a headers-only exchange sends its GET as HEAD", "/pic.gif", [](UrlRecord&) {},
         "HEAD /pic.gif HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n",
         nullptr, ExchangeMode::HeadersOnly},
        {"existing copy with fileoverwrite modified", "/a.gif",
         [](UrlRecord& r) { r.OldTime = 784111777; },
         "GET /a.gif HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
        {"existing copy with another fileoverwrite", "/a.gif",
         [](UrlRecord& r) {
             r.OldTime = 784111777;
             settings.fileoverwrite = 2;
         },
         "GET /a.gif HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n"},
        {"credentials", "/a.html", [](UrlRecord& r) { r.Credentials = &kCredentials; },
         "GET /a.html HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\nAuthorization: Basic YWxpY2U6czNjcmV0\r\n\r\n"},
        {"the declined marker is never sent", "/a.html", [](UrlRecord& r) { r.Credentials = &kMarker; },
         "GET /a.html HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n"},
        {"keepalive asks HTTP/1.1 with the same headers and nothing more", "/a.html",
         [](UrlRecord&) { settings.keepalive = true; },
         "GET /a.html HTTP/1.1\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n"},
        {"keepalive through a proxy", "/a/b.html",
         [](UrlRecord&) {
             settings.keepalive = true;
             settings.proxyhost = "proxy.test";
         },
         "GET {U} HTTP/1.1\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Quillmere/1.810 for Linux\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n",
         "{U}"},
        {"a spoofed client name is sent alone", "/a.html",
         [](UrlRecord&) { settings.spoof = "Browser/3.0 (compatible)"; },
         "GET /a.html HTTP/1.0\r\nHost: {H}\r\nAccept: */*\r\nUser-Agent: Browser/3.0 (compatible)\r\n"
         "From: tester@example.org (127.0.0.1)\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        applyDefaultSettings();
        settings.user = "tester@example.org (127.0.0.1)";
        settings.sleep = 0;
        settings.setLocalpath(dir());
        UrlRecordPtr r = record(c.path);
        c.setUp(*r);
        if (!settings.proxyhost.empty()) {
            // The proxy is the scripted server itself, under another name.
            settings.proxyport = server.port();
        }
        const std::size_t before = server.requests().size();
        ASSERT_GE(httpConnect(*r), 0);
        httpRequest(*r, "GET", c.mode);
        receiveBody(*r, nullptr, 0);
        ASSERT_TRUE(server.waitForRequests(before + 1));

        auto expand = [&](std::string text) {
            auto replace = [&](const std::string& mark, const std::string& by) {
                for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += by.size())
                    text.replace(at, mark.size(), by);
            };
            replace("{H}", hostPort());
            replace("{U}", url(c.path));
            return text;
        };
        EXPECT_EQ(server.requests()[before], expand(c.expected));
        EXPECT_EQ(server.targets()[before], c.target ? expand(c.target) : std::string(c.path));
        EXPECT_FALSE(r->Socket.valid());
    }
}

// The Host header leaves out the port the URL's scheme has by default. The
// connection is made first, so that the scheme and port named afterwards
// change only what the request says.
TEST_F(HttpRequestTest, TheHostHeaderNamesAPortOnlyWhenItIsNotTheSchemesDefault)
{
    struct Case {
        const char* service;
        int port;
        const char* host;
    };
    const Case cases[] = {
        {"http:", 80, "h.test"},        {"http:", 443, "h.test:443"},  {"https:", 443, "h.test"},
        {"HTTPS:", 443, "h.test"},      {"https:", 80, "h.test:80"},   {"https:", 8443, "h.test:8443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + std::to_string(c.port));
        UrlRecordPtr r = record("/a.html");
        ASSERT_GE(httpConnect(*r), 0);
        setUrlField(r->Service, c.service);
        setUrlField(r->Port, c.port);
        const std::size_t before = server.requests().size();
        httpRequest(*r, "GET", ExchangeMode::Document);
        ASSERT_TRUE(server.waitForRequests(before + 1));
        EXPECT_NE(server.requests()[before].find("\r\nHost: " + std::string(c.host) + "\r\n"), std::string::npos)
            << server.requests()[before];
    }
}

// The whole response arrives and is counted, whatever its size: on either
// side of the size the client keeps in memory, NUL bytes included, and a
// small one after a large one. (The body read from the start of the body file
// takes the header block along, so the whole answer is there to compare.)
TEST_F(HttpRequestTest, TheWholeResponseIsReceivedAndCounted)
{
    constexpr std::size_t kLimit = platform::BodySpool::kSpoolMemoryLimit;
    const std::size_t sizes[] = {100000, kLimit - 300, kLimit + 1, 3 * kLimit + 5, 20};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 37 + size) % 256);
        const std::string reply = ScriptedHttpServer::reply(200, {"Content-Type: application/octet-stream"}, body);
        server.on("/data.bin", reply);
        UrlRecordPtr r = record("/data.bin");
        ASSERT_GE(httpConnect(*r), 0);
        term().take();
        httpRequest(*r, "GET");
        receiveBody(*r, nullptr, 0);
        EXPECT_EQ(r->Length, static_cast<std::int32_t>(reply.size()));
        EXPECT_FALSE(r->transferIncomplete());
        EXPECT_EQ(restOf(r->BodyFile.get()), reply);
        EXPECT_NE(term().output.find("File size: " + byteAmount(static_cast<long>(reply.size())) + "    \r\n\r"),
                  std::string::npos)
            << term().output;
    }
}

TEST_F(HttpRequestTest, NoConnectionSendsNothingAndAnswers500)
{
    UrlRecordPtr r = record("/a.html");
    EXPECT_EQ(httpRequest(*r, "GET"), 500);
    EXPECT_EQ(r->Length, -1);
    EXPECT_FALSE(r->BodyFile);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpRequestTest, ASilentServerEndsTheExchangeAtTheTimeOutAsIncomplete)
{
    platform::setReceiveTimeout(1);
    server.on("/slow.html", CannedReply{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>part", {}, true});
    UrlRecordPtr r = record("/slow.html");
    ASSERT_GE(httpConnect(*r), 0);
    httpRequest(*r, "GET");
    EXPECT_FALSE(r->transferIncomplete());
    receiveBody(*r, nullptr, 0);
    EXPECT_TRUE(r->transferIncomplete());
    EXPECT_TRUE(r->Answer.timedOut);
    EXPECT_EQ(restOf(r->BodyFile.get()), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>part");
}

TEST_F(HttpRequestTest, AHeadAnswerStopsAtTheBlankLine)
{
    // What a server sends past the head of a HEAD answer is none of it.
    server.on("/a.gif", CannedReply{"HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a"});
    UrlRecordPtr r = record("/a.gif");
    ASSERT_GE(httpConnect(*r), 0);
    httpRequest(*r, "HEAD");
    EXPECT_EQ(restOf(r->BodyFile.get()), "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n");
    EXPECT_FALSE(r->transferIncomplete());
    EXPECT_FALSE(r->Socket.valid());
}

TEST_F(HttpRequestTest, QuitDuringThePauseStopsWaitingButTheRequestIsSent)
{
    settings.sleep = 5;
    int sleeps = 0;
    platform::setSleepOneSecond([&] {
        if (++sleeps == 2) term().type("q");
    });
    server.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>hi"));
    UrlRecordPtr r = record("/a.html");
    EXPECT_EQ(httpExchange(*r, "GET"), 200);
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(settings.keeprunning, 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A listener on loopback whose connections the test answers by hand, so that
// it can see from the server's side when the client closes.
class HandAnsweredServer {
public:
    HandAnsweredServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~HandAnsweredServer()
    {
        for (const int fd : accepted_) ::close(fd);
        ::close(listener_);
    }

    // Connects the record to the server and answers it at once: the answer
    // waits in the client's socket for the request to go out. With end, the
    // server then closes its side, as an HTTP/1.0 server does.
    int connect(UrlRecord& record, const std::string& answer, bool end)
    {
        bool socketFailed = false;
        record.Socket.reset(platform::connectTcp(platform::Address::v4(htonl(INADDR_LOOPBACK)), port_, &socketFailed));
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
        if (end) ::shutdown(fd, SHUT_WR);
        accepted_.push_back(fd);
        return static_cast<int>(accepted_.size()) - 1;
    }

    // Whether the client has closed connection n, by what the server can
    // read of it (the request first), waiting at most a second for the close.
    bool closedByClient(int n)
    {
        const int fd = accepted_[static_cast<std::size_t>(n)];
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
            if (got < 0 && errno != EAGAIN) return false;
        }
    }
    // Whether connection n is still open from the client's side now, its
    // request read.
    bool openNow(int n)
    {
        const int fd = accepted_[static_cast<std::size_t>(n)];
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }

    std::uint16_t port() const { return port_; }
    // Accepts the next connection, waiting at most a second for it; its
    // descriptor (the server's side, kept until the end), or -1.
    int accept()
    {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return -1;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) accepted_.push_back(fd);
        return fd;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> accepted_;
};

// A connection whose answer was read to its end is closed by the client
// once its next request has gone out, before a pause, or when the crawl lets
// go of it; one
// whose answer was cut short is closed at once, which tells the server to
// stop.
TEST_F(HttpRequestTest, AnAnsweredConnectionIsClosedOnceTheNextRequestIsOut)
{
    HandAnsweredServer hand;
    const std::string answer = ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>hi");

    UrlRecordPtr first = record("/first.html");
    const int one = hand.connect(*first, answer, true);
    httpRequest(*first, "GET");
    receiveBody(*first, nullptr, 0);
    EXPECT_FALSE(first->Socket.valid());
    EXPECT_EQ(restOf(first->BodyFile.get()), answer);
    EXPECT_TRUE(hand.openNow(one));

    UrlRecordPtr second = record("/second.html");
    const int two = hand.connect(*second, answer, true);
    EXPECT_TRUE(hand.openNow(one));  // connecting is not yet asking
    httpRequest(*second, "GET");
    receiveBody(*second, nullptr, 0);
    EXPECT_TRUE(hand.closedByClient(one));
    EXPECT_TRUE(hand.openNow(two));
    closeFinishedConnections();
    EXPECT_TRUE(hand.closedByClient(two));

    // No connection is held through a politeness pause.
    UrlRecordPtr fourth = record("/fourth.html");
    const int four = hand.connect(*fourth, answer, true);
    httpRequest(*fourth, "GET");
    receiveBody(*fourth, nullptr, 0);
    EXPECT_TRUE(hand.openNow(four));
    settings.sleep = 1;
    platform::setSleepOneSecond([] {});
    politenessPause();
    EXPECT_TRUE(hand.closedByClient(four));

    // Quit while the answer comes: the server has not closed, the client
    // stops reading and closes now.
    UrlRecordPtr third = record("/third.html");
    const int three = hand.connect(*third, answer, false);
    term().type("q");
    httpRequest(*third, "GET");
    receiveBody(*third, nullptr, 0);
    EXPECT_EQ(settings.keeprunning, 0);
    EXPECT_TRUE(hand.closedByClient(three));
}

// With no pause between requests, a crawl that asks one server again and
// again has the connection for its next request begun while an answer comes;
// the next request to that server takes it, a pause or another server leaves
// it unused, and the end of the crawl closes it.
TEST_F(HttpRequestTest, TheNextConnectionIsBegunWhileAnAnswerComes)
{
    struct Case {
        const char* name;
        std::int32_t sleep;
        std::vector<bool> tookAhead;  // for each of four exchanges
        std::size_t unasked;          // connections closed without a request
    };
    const Case cases[] = {
        // The second connect is the first to repeat a target, so the third
        // is the first made ahead.
        {"no pause", 0, {false, false, true, true}, 1},
        {"a pause between requests", 1, {false, false, false, false}, 0},
    };
    platform::setSleepOneSecond([] {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer site;
        site.otherwise(CannedReply{ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>hi")});
        platform::setConnector({});  // the system's, which alone connects ahead
        settings.sleep = c.sleep;
        for (std::size_t i = 0; i < c.tookAhead.size(); ++i) {
            UrlRecordPtr r = recordOn(site, "/" + std::to_string(i) + ".html");
            EXPECT_EQ(httpExchange(*r, "GET"), 200);
            EXPECT_EQ(connectedAhead(), c.tookAhead[i]) << i;
            httpClose(*r);
        }
        closeFinishedConnections();
        const std::size_t served = c.tookAhead.size() + c.unasked;
        EXPECT_TRUE(site.waitForConnections(served));
        EXPECT_EQ(site.targets().size(), c.tookAhead.size());
        EXPECT_EQ(site.unaskedConnections(), c.unasked);
        EXPECT_EQ(site.connections(), served);
    }
}

// A connection made ahead may have been given up by the server before the
// request came: what then comes back is nothing at all, or a 408, and the
// request is sent again on a new connection. On a new connection either is
// the server's own answer and stands. A request to another server closes the
// one made ahead unused.
TEST_F(HttpRequestTest, AConnectionMadeAheadThatBringsNothingIsAskedAgainOnANewOne)
{
    ScriptedHttpServer site;
    ScriptedHttpServer other;
    const std::string page = ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>hi");
    site.otherwise(CannedReply{page});
    other.otherwise(CannedReply{page});
    // Each of these is answered the first time with nothing, or with a 408.
    site.on("/first.html", CannedReply{""});
    site.on("/first.html", page);
    site.on("/third.html", CannedReply{""});
    site.on("/third.html", page);
    const std::string timedOut = ScriptedHttpServer::reply(408, {"Content-Type: text/html"}, "<p>too slow");
    site.on("/fourth.html", timedOut);
    site.on("/fourth.html", page);
    other.on("/first.html", timedOut);
    other.on("/first.html", page);
    platform::setConnector({});

    UrlRecordPtr first = recordOn(site, "/first.html");
    EXPECT_NE(httpExchange(*first, "GET"), 200);
    httpClose(*first);
    UrlRecordPtr second = recordOn(site, "/second.html");
    EXPECT_EQ(httpExchange(*second, "GET"), 200);
    httpClose(*second);
    UrlRecordPtr third = recordOn(site, "/third.html");
    EXPECT_EQ(httpExchange(*third, "GET"), 200);
    EXPECT_FALSE(connectedAhead());  // the second try's connection is a new one
    httpClose(*third);
    UrlRecordPtr fourth = recordOn(site, "/fourth.html");
    EXPECT_EQ(httpExchange(*fourth, "GET"), 200);
    httpClose(*fourth);
    EXPECT_EQ(site.targets(), (std::vector<std::string>{"/first.html", "/second.html", "/third.html", "/third.html",
                                                        "/fourth.html", "/fourth.html"}));
    // Each second try closed the connection its first made ahead, and made
    // one again, which the other server's request leaves unused. On its new
    // connection that server's 408 stands.
    UrlRecordPtr timedOutFirst = recordOn(other, "/first.html");
    EXPECT_EQ(httpExchange(*timedOutFirst, "GET"), 408);
    httpClose(*timedOutFirst);
    UrlRecordPtr elsewhere = recordOn(other, "/page.html");
    EXPECT_EQ(httpExchange(*elsewhere, "GET"), 200);
    EXPECT_FALSE(connectedAhead());
    httpClose(*elsewhere);
    EXPECT_EQ(other.targets(), (std::vector<std::string>{"/first.html", "/page.html"}));

    // A connection closed unused doubles the run of requests to one server
    // that earns the next: now four in a row, and the fifth takes it.
    for (const char* path : {"/a", "/b", "/c", "/d", "/e"}) {
        UrlRecordPtr r = recordOn(site, path);
        EXPECT_EQ(httpExchange(*r, "GET"), 200);
        EXPECT_EQ(connectedAhead(), std::string_view(path) == "/e") << path;
        httpClose(*r);
    }
    closeFinishedConnections();
    EXPECT_TRUE(site.waitForConnections(15));
    EXPECT_EQ(site.connections(), 15u);
    EXPECT_EQ(site.unaskedConnections(), 4u);
}

// A connection made ahead that the server has given up before anything was
// asked on it (closed, or answered at once, as a server too busy for it may),
// or that has waited too long, is not taken: the connect makes a new one.
TEST_F(HttpRequestTest, AConnectionMadeAheadIsNotTakenOnceGivenUpOrOld)
{
    struct Case {
        const char* name;
        const char* said;  // what the server sends before it closes
    };
    const Case cases[] = {
        {"closed", ""},
        {"answered at once", "HTTP/1.0 503 Service Unavailable\r\n\r\n"},
    };
    platform::setConnector({});
    HandAnsweredServer hand;
    const platform::Address loopback = platform::Address::v4(htonl(INADDR_LOOPBACK));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::connectAhead(loopback, hand.port());
        const int server = hand.accept();
        ASSERT_GE(server, 0);
        const std::string said = c.said;
        if (!said.empty()) {
            EXPECT_EQ(::send(server, said.data(), said.size(), MSG_NOSIGNAL), static_cast<ssize_t>(said.size()));
        }
        ::shutdown(server, SHUT_WR);
        // The loopback delivers the close at once; the pause only makes sure.
        platform::waitMicroseconds(20000);
        bool socketFailed = false;
        const platform::Descriptor fresh(platform::connectTcp(loopback, hand.port(), &socketFailed));
        EXPECT_EQ(platform::lastAheadUse(), platform::AheadUse::ClosedUnused);
        EXPECT_TRUE(fresh.valid());
        EXPECT_GE(hand.accept(), 0);  // the new connection
    }

    // One the server still holds open is taken while it is young, and left
    // once it has waited longer than a server may be willing to.
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "old" : "young");
        platform::connectAhead(loopback, hand.port());
        ASSERT_GE(hand.accept(), 0);
        if (old) platform::waitMicroseconds(platform::kConnectionAheadLife * 1000000L + 100000);
        bool socketFailed = false;
        const platform::Descriptor taken(platform::connectTcp(loopback, hand.port(), &socketFailed));
        EXPECT_TRUE(taken.valid());
        EXPECT_EQ(platform::lastAheadUse(), old ? platform::AheadUse::ClosedUnused : platform::AheadUse::Taken);
        if (old) {
            EXPECT_GE(hand.accept(), 0);
        }
    }
}

// A socket made ahead is of one family: a connect to an address of the
// other makes a socket of its own. A connection made ahead to ::1 is taken
// there as one to 127.0.0.1 is.
TEST_F(HttpRequestTest, TheSocketAndConnectionMadeAheadServeTheFamilyTheyWereMadeFor)
{
    platform::setConnector({});
    ScriptedHttpServer six(ScriptedHttpServer::Loopback::V6);
    const platform::Address v4 = platform::Address::v4(htonl(INADDR_LOOPBACK));
    const platform::Address v6 = *platform::parseIpv6("::1");
    struct Case {
        const char* name;
        platform::Address::Family made;
        platform::Address to;
        int port;
    };
    const Case cases[] = {
        {"an IPv6 socket, an IPv4 server", platform::Address::Family::V6, v4, server.port()},
        {"an IPv4 socket, an IPv6 server", platform::Address::Family::V4, v6, six.port()},
        {"an IPv6 socket, an IPv6 server", platform::Address::Family::V6, v6, six.port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::prepareSocket(c.made);
        bool socketFailed = true;
        const platform::Descriptor fd(
            platform::connectTcp(c.to, static_cast<std::uint16_t>(c.port), &socketFailed));
        EXPECT_TRUE(fd.valid()) << std::strerror(errno);
        EXPECT_FALSE(socketFailed);
    }
    platform::connectAhead(v6, static_cast<std::uint16_t>(six.port()));
    bool socketFailed = true;
    const platform::Descriptor taken(platform::connectTcp(v6, static_cast<std::uint16_t>(six.port()), &socketFailed));
    EXPECT_TRUE(taken.valid());
    EXPECT_EQ(platform::lastAheadUse(), platform::AheadUse::Taken);
}

TEST_F(HttpRequestTest, ConnectionFailuresAreReportedOnTheScreenAndInBothMaps)
{
    struct Case {
        const char* name;
        std::string url;
        std::string screen;
        std::string map;
    };
    const RefusingPort refusing;
    const std::string refused = "h.test (127.0.0.1) on port " + std::to_string(refusing.port());
    const Case cases[] = {
        {"refused", "http://h.test:" + std::to_string(refusing.port()) + "/",
         "  *** Unable to connect to host: " + refused, "<br>  *** Unable to connect to host: " + refused + "\n"},
        {"unresolvable", "http://unresolved.test/", "  *** Previously unresolved host: unresolved.test",
         "<br>Previously unresolved host: unresolved.test\n"},
        {"host name too long for its field", "http://" + std::string(70, 'h') + ".test/",
         "  *** Previously unresolved host: " + std::string(64, 'h'),
         "<br>Previously unresolved host: " + std::string(64, 'h') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UrlRecordPtr r = newNamedUrlRecord(c.url, nullptr);
        takeMaps();
        term().take();
        EXPECT_EQ(httpConnect(*r), -1);
        EXPECT_FALSE(r->Socket.valid());
        EXPECT_NE(term().output.find(c.screen + "\n\r"), std::string::npos) << term().output;
        const Maps maps = takeMaps();
        EXPECT_EQ(maps.local, c.map);
        EXPECT_EQ(maps.remote, c.map);
        EXPECT_EQ(fetchHead(*r), 0);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpRequestTest, AProxyIsAskedForTheNameNotTheServerAndItsFailureNamesTheProxy)
{
    const RefusingPort refusing;
    settings.proxyhost = "proxy.test";
    settings.proxyport = refusing.port();
    UrlRecordPtr r = record("/a.html");
    takeMaps();
    EXPECT_EQ(httpConnect(*r), -1);
    const std::string line =
        "  *** Unable to connect to proxy: proxy.test (127.0.0.1) on port " + std::to_string(refusing.port());
    EXPECT_NE(term().output.find(line), std::string::npos) << term().output;
    EXPECT_EQ(takeMaps().remote, "<br>" + line + "\n");
}

// A host of two addresses, one of each family: the connection is made to
// the first that answers, and only when none does is the host given up,
// with every address tried in the line that says so.
TEST_F(HttpRequestTest, EachAddressOfAHostIsTriedInTurnUntilOneAnswers)
{
    const platform::Address v4 = platform::Address::v4(htonl(INADDR_LOOPBACK));
    const platform::Address v6 = *platform::parseIpv6("::1");
    struct Case {
        const char* host;
        ScriptedHttpServer::Loopback serving;  // where the server listens; the other family refuses
        std::vector<platform::Address> order;
    };
    const Case cases[] = {
        {"v6-first.test", ScriptedHttpServer::Loopback::V4, {v6, v4}},
        {"v4-first.test", ScriptedHttpServer::Loopback::V6, {v4, v6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        platform::setResolver([&c](const std::string& name) -> std::optional<platform::HostInfo> {
            if (name != c.host) return std::nullopt;
            return platform::HostInfo{name, c.order};
        });
        // The server's port must be free in the other family too.
        std::optional<ScriptedHttpServer> server;
        std::optional<RefusingPort> refusing;
        for (int attempt = 0; attempt < kPortAttempts && !(refusing && refusing->bound()); ++attempt) {
            refusing.reset();
            server.emplace(c.serving);
            refusing.emplace(c.serving == ScriptedHttpServer::Loopback::V4, server->port());
        }
        ASSERT_TRUE(refusing->bound()) << "no port free in both families";
        ScriptedHttpServer& serving = *server;
        serving.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>a"));
        UrlRecordPtr r = recordOn(serving, "/a.html", c.host);
        takeMaps();
        EXPECT_EQ(fetchHead(*r), 200);
        ASSERT_EQ(serving.requests().size(), 1u);
        EXPECT_NE(serving.requests()[0].find("\r\nHost: " + std::string(c.host) + ":" +
                                             std::to_string(serving.port()) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(takeMaps().remote.find("Unable to connect"), std::string::npos);
    }

    platform::setResolver([&](const std::string& name) -> std::optional<platform::HostInfo> {
        return platform::HostInfo{name, {v6, v4}};
    });
    std::optional<RefusingPort> both[2];
    for (int attempt = 0; attempt < kPortAttempts && !(both[1] && both[1]->bound()); ++attempt) {
        both[1].reset();
        both[0].emplace();
        both[1].emplace(true, both[0]->port());
    }
    ASSERT_TRUE(both[1]->bound()) << "no port free in both families";
    const RefusingPort& refusing = *both[0];
    settings.restrictedhost = ".invalid";  // no robots.txt asked for at the parse
    UrlRecordPtr r = newNamedUrlRecord("http://both.test:" + std::to_string(refusing.port()) + "/", nullptr);
    takeMaps();
    term().take();
    EXPECT_EQ(httpConnect(*r), -1);
    const std::string line =
        "  *** Unable to connect to host: both.test (::1, 127.0.0.1) on port " + std::to_string(refusing.port());
    EXPECT_NE(term().output.find(line + "\n\r"), std::string::npos) << term().output;
    const Maps maps = takeMaps();
    EXPECT_EQ(maps.local, "<br>" + line + "\n");
    EXPECT_EQ(maps.remote, "<br>" + line + "\n");
}

// A connect that times out moves on to the next address; the server has
// then kept the crawl waiting once, however many of its addresses did.
TEST_F(HttpRequestTest, AConnectTimingOutOnEveryAddressCountsOnceTowardsTheServersTimeOuts)
{
    const platform::Address v4 = platform::Address::v4(htonl(INADDR_LOOPBACK));
    const platform::Address v6 = *platform::parseIpv6("::1");
    platform::setResolver([&](const std::string& name) -> std::optional<platform::HostInfo> {
        return platform::HostInfo{name, {v6, v4}};
    });
    UrlRecordPtr r = record("/slow.html", "slow.test");
    std::vector<platform::Address> tried;
    platform::setConnector([&tried](const platform::Address& address, std::uint16_t, bool* socketFailed) {
        tried.push_back(address);
        if (socketFailed) *socketFailed = false;
        errno = ETIMEDOUT;
        return -1;
    });
    for (int attempt = 1; attempt <= kTimeoutsInARow; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(httpConnect(*r), -1);
        EXPECT_TRUE(r->Answer.timedOut);
        EXPECT_EQ(tried.size(), 2u * static_cast<std::size_t>(attempt));
        EXPECT_EQ(serverNotAnswering(*r), attempt == kTimeoutsInARow);
    }
    EXPECT_EQ(tried, (std::vector<platform::Address>{v6, v4, v6, v4, v6, v4}));
}

TEST_F(HttpRequestTest, ReadLineStopsAtEitherStopAndKeepsNulBytes)
{
    UrlRecord r;
    r.BodyFile = fileHolding(std::string("ab\0cd<ef\ngh", 11));
    std::string line;
    EXPECT_EQ(httpReadLine(r, line, 100, '\n', '<'), 6u);
    EXPECT_EQ(line, std::string("ab\0cd<", 6));
    EXPECT_EQ(httpReadLine(r, line, 3, '\n', '<'), 2u);  // size - 1 bytes at most
    EXPECT_EQ(line, "ef");
    EXPECT_EQ(httpReadLine(r, line, 100, '\n', '<'), 1u);
    EXPECT_EQ(line, "\n");
    EXPECT_EQ(httpReadLine(r, line, 100, '\n', '<'), 2u);  // the end without a line feed
    EXPECT_EQ(line, "gh");
    EXPECT_EQ(httpReadLine(r, line, 100, '\n', '<'), 0u);
    UrlRecord none;
    EXPECT_EQ(httpReadLine(none, line, 100, '\n', '\n'), 0u);
}

}  // namespace
