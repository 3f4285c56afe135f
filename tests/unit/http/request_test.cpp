// The bytes a request puts on the wire, and how the response is received.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "http/connection.h"
#include "http/fetch.h"
#include "console/status.h"
#include "http/request.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "restrict/keyed_table.h"
#include "startup/settings.h"
#include "unit/http/http_fixture.h"

namespace {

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

// The whole response arrives and is counted, whatever its size: on either
// side of the size the client keeps in memory, NUL bytes included, and a
// small one after a large one.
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
    EXPECT_TRUE(r->transferIncomplete());
    EXPECT_EQ(restOf(r->BodyFile.get()), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>part");
}

TEST_F(HttpRequestTest, AHeadAnswerStopsAtTheBlankLineOnlyAfterTheFirstBlock)
{
    // The blank-line stop looks only at what came before the current block:
    // a head that arrives whole is read until the server closes.
    server.on("/a.gif", CannedReply{"HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a"});
    UrlRecordPtr r = record("/a.gif");
    ASSERT_GE(httpConnect(*r), 0);
    httpRequest(*r, "HEAD");
    EXPECT_EQ(restOf(r->BodyFile.get()), "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a");
    EXPECT_FALSE(r->transferIncomplete());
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
        UrlRecordPtr r = newUrlRecord(c.url, nullptr);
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
