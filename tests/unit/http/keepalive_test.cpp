// Persistent connections behind `keepalive true`: which answers leave their
// connection for the next request to the same server, how a chunked body is
// read, and a kept connection that the server closed meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/settings.h"
#include "http/connection.h"
#include "http/fetch.h"
#include "http/receive.h"
#include "http/request.h"
#include "platform/net.h"
#include "support/http_server.h"
#include "unit/http/http_fixture.h"

namespace {

using std::chrono::milliseconds;

// What file holds past its position: the body, where a body that came with
// its head is read from.
std::string bodyLeftIn(std::FILE* file)
{
    std::string rest;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) rest.append(block, n);
    return rest;
}

class KeepAliveTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        settings.keepalive = true;
    }

    struct Fetched {
        int status = 0;
        BodyReceived received;
        std::string body;
        bool incomplete = false;
    };
    // One exchange as the crawl makes it: the headers, then the body kept
    // for a scan (limit 0: no bound).
    Fetched fetch(const ScriptedHttpServer& on, const std::string& path, std::int64_t limit = 0)
    {
        UrlRecordPtr r = recordOn(on, path);
        Fetched got;
        got.status = httpExchange(*r, "GET");
        got.received = receiveBody(*r, nullptr, limit);
        got.body = r->BodyFile ? bodyLeftIn(r->BodyFile.get()) : std::string();
        got.incomplete = r->transferIncomplete();
        return got;
    }
    Fetched fetch(const std::string& path, std::int64_t limit = 0) { return fetch(server, path, limit); }
};

// Every kind of answer whose end is known keeps the connection: three
// documents with a length, a chunked one, a HEAD probe, a 304 and a 204 go
// on one connection, each body whole and nothing of one taken for the next.
TEST_F(KeepAliveTest, AnswersThatEndWhereTheyNameGoOnOneConnection)
{
    using S = ScriptedHttpServer;
    CannedReply chunked{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5;name=value\r\nhello\r\n7\r\n, world\r\n0\r\nExpires: never\r\n\r\n"};
    chunked.keepOpen = true;
    // In small pieces, so that size lines and line ends are cut anywhere.
    chunked.byteInterval = milliseconds(1);
    chunked.pieceBytes = 3;
    server.on("/1.html", S::kept(200, {"Content-Type: text/html"}, "first page"));
    server.on("/2.html", chunked);
    server.on("/3.gif", S::kept(200, {"Content-Type: image/gif", "Content-Length: 5"}, ""));
    server.on("/4.html", S::kept(304, {}, ""));
    server.on("/5.html", S::kept(204, {}, ""));
    server.on("/6.html", S::kept(200, {"Content-Type: text/html", "Connection: keep-alive"}, "last"));

    EXPECT_EQ(fetch("/1.html").body, "first page");
    const Fetched decoded = fetch("/2.html");
    EXPECT_EQ(decoded.received.end, BodyEnd::Complete);
    EXPECT_EQ(decoded.body, "hello, world");
    UrlRecordPtr probe = record("/3.gif");
    EXPECT_EQ(fetchHead(*probe), 200);
    EXPECT_EQ(fetch("/4.html").status, 304);
    EXPECT_EQ(fetch("/5.html").status, 204);
    const Fetched last = fetch("/6.html");
    EXPECT_EQ(last.body, "last");
    EXPECT_FALSE(last.incomplete);

    EXPECT_EQ(server.connections(), 1u);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2].substr(0, 20), "HEAD /3.gif HTTP/1.1");
    for (const std::string& request : requests) {
        EXPECT_NE(request.find(" HTTP/1.1\r\nHost: " + hostPort() + "\r\n"), std::string::npos) << request;
        EXPECT_EQ(request.find("Connection:"), std::string::npos) << request;
    }
}

// An answer after which the connection cannot be trusted, or that the
// server does not keep, leaves the next request a new connection; its own
// body still comes whole. An HTTP/1.0 server that offers keep-alive is
// taken at its word.
TEST_F(KeepAliveTest, WhatEndsAKeptConnection)
{
    struct Case {
        const char* name;
        std::string raw;
        bool keepOpen;
        const char* body;
        std::size_t connections;
    };
    const Case cases[] = {
        {"Connection: close", ScriptedHttpServer::reply11(200, {"Connection: close"}, "abc"), true, "abc", 2},
        {"close among other tokens", ScriptedHttpServer::reply11(200, {"Connection: Upgrade, CLOSE"}, "abc"), true,
         "abc", 2},
        {"HTTP/1.0 without keep-alive", ScriptedHttpServer::reply(200, {}, "abc"), true, "abc", 2},
        {"HTTP/1.0 with keep-alive", ScriptedHttpServer::reply(200, {"Connection: keep-alive"}, "abc"), true, "abc",
         1},
        {"no length: the body ends at the close", "HTTP/1.1 200 OK\r\n\r\nabc", false, "abc", 2},
        {"a length beside a chunked body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "3\r\nabc\r\n0\r\n\r\n",
         true, "abc", 2},
        {"more bytes than the length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", true, "abc", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer on;
        CannedReply first{c.raw};
        first.keepOpen = c.keepOpen;
        on.on("/first.html", first);
        on.on("/next.html", ScriptedHttpServer::kept(200, {}, "next"));
        EXPECT_EQ(fetch(on, "/first.html").body, c.body);
        EXPECT_EQ(fetch(on, "/next.html").body, "next");
        EXPECT_EQ(on.connections(), c.connections);
        closeFinishedConnections();
    }
}

// A body cut short, or whose chunks cannot be read, is incomplete and ends
// its connection; a chunk announced beyond maxsize is refused before its
// bytes are waited for.
TEST_F(KeepAliveTest, ABrokenOrOversizedChunkedBodyIsRefusedAndItsConnectionClosed)
{
    struct Case {
        const char* name;
        std::string chunks;
        std::int64_t limit;
        BodyEnd end;
        const char* mapLine;
    };
    const Case cases[] = {
        {"a chunk size that is no number", "5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n", 0, BodyEnd::Cut,
         "Malformed chunked body"},
        {"a chunk size past what a count holds", "1234567890ABCDEF0\r\n", 0, BodyEnd::Cut, "Malformed chunked body"},
        {"no line end after the data", "3\r\nabcdef\r\n0\r\n\r\n", 0, BodyEnd::Cut, "Malformed chunked body"},
        {"a size line without end", "5" + std::string(20000, ' '), 0, BodyEnd::Cut, "Malformed chunked body"},
        {"a chunk beyond maxsize", "5\r\nhello\r\nFFFFFFFF\r\n", 1000, BodyEnd::Limited, nullptr},
        {"the server closes before the last chunk", "5\r\nhello\r\n", 0, BodyEnd::Cut, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer on;
        CannedReply broken{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.chunks};
        // The last case's server closes after its bytes; the others would
        // keep the connection, so only the client can have closed it.
        broken.keepOpen = std::string_view(c.name) != "the server closes before the last chunk";
        on.on("/broken.html", broken);
        on.on("/next.html", ScriptedHttpServer::kept(200, {}, "next"));
        takeMaps();
        const Fetched got = fetch(on, "/broken.html", c.limit);
        EXPECT_EQ(got.received.end, c.end);
        EXPECT_LE(got.received.bytes, 5);
        EXPECT_TRUE(got.incomplete || c.end == BodyEnd::Limited);
        const std::string local = takeMaps().local;
        if (c.mapLine) {
            EXPECT_NE(local.find(c.mapLine), std::string::npos) << local;
        }
        EXPECT_EQ(fetch(on, "/next.html").body, "next");
        EXPECT_EQ(on.connections(), 2u);
        closeFinishedConnections();
    }
}

// The server gave up the kept connection while it was idle: seen before the
// request goes (its close is there to read), or only once it went out (it
// is closed or reset with no answer). Either way the request goes once more
// on a new connection and is answered, with nothing said of the old one.
TEST_F(KeepAliveTest, ARequestOnAConnectionTheServerClosedGoesAgainOnANewOne)
{
    struct Case {
        const char* name;
        bool firstKept;    // the first answer's connection stays open on the server's side
        bool closeUnanswered;  // the server closes on the next request without an answer
        bool reset;
        std::size_t requests;
    };
    const Case cases[] = {
        {"closed before the request", false, false, false, 2},
        {"closed on the request", true, true, false, 3},
        {"reset on the request", true, true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer on;
        CannedReply first = ScriptedHttpServer::kept(200, {}, "first");
        first.keepOpen = c.firstKept;
        on.on("/first.html", first);
        if (c.closeUnanswered) {
            CannedReply unanswered{""};
            unanswered.reset = c.reset;
            on.on("/next.html", unanswered);
        }
        on.on("/next.html", ScriptedHttpServer::kept(200, {}, "next"));
        EXPECT_EQ(fetch(on, "/first.html").body, "first");
        takeMaps();
        const Fetched next = fetch(on, "/next.html");
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.body, "next");
        EXPECT_EQ(on.connections(), 2u);
        EXPECT_EQ(on.requests().size(), c.requests);
        EXPECT_EQ(takeMaps().local, "");
        closeFinishedConnections();
    }
}

// An answer whose body the crawl leaves unread (a redirection, an error
// page it does not keep) is read out when its record lets the connection
// go, so the connection serves the next request; not a body longer than
// the bound, nor one the body file was read from.
TEST_F(KeepAliveTest, ASmallBodyLeftUnreadIsReadOutSoTheConnectionGoesOn)
{
    using S = ScriptedHttpServer;
    CannedReply chunked{"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ngone\r\n0\r\n\r\n"};
    chunked.keepOpen = true;
    struct Case {
        const char* name;
        CannedReply reply;
        bool readFirst;  // a line of the body is read before the close
        std::size_t connections;
    };
    const Case cases[] = {
        {"a redirection", S::kept(301, {"Location: /next.html"}, "moved"), false, 1},
        {"a chunked error page", chunked, false, 1},
        {"a body past the bound", S::kept(200, {}, std::string(kUnreadBodyLimit + 1, 'x')), false, 2},
        {"a body already read from", S::kept(200, {}, "line\nrest\n"), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer on;
        on.on("/first.html", c.reply);
        on.on("/next.html", S::kept(200, {}, "next"));
        UrlRecordPtr first = recordOn(on, "/first.html");
        ASSERT_GT(httpExchange(*first, "GET"), 0);
        if (c.readFirst) {
            std::string line;
            httpReadLine(*first, line, 100, '\n', '\n');
        }
        httpClose(*first);
        EXPECT_EQ(fetch(on, "/next.html").body, "next");
        EXPECT_EQ(on.connections(), c.connections);
        closeFinishedConnections();
    }
}

// One idle connection is kept: a request to another server closes it.
TEST_F(KeepAliveTest, ARequestToAnotherServerClosesTheIdleConnection)
{
    ScriptedHttpServer other;
    server.otherwise(ScriptedHttpServer::kept(200, {}, "here"));
    other.otherwise(ScriptedHttpServer::kept(200, {}, "there"));
    EXPECT_EQ(fetch("/1.html").body, "here");
    EXPECT_EQ(fetch(other, "/1.html").body, "there");
    EXPECT_EQ(fetch("/2.html").body, "here");
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_EQ(other.connections(), 1u);
}

}  // namespace
