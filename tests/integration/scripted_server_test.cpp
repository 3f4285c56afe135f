// The scripted server that the HTTP client's tests stand on: which reply it
// gives, what it records, and that it never holds a test up when it goes.
// It is driven by a bare socket client, never by the program's own.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;

TEST(ScriptedServer, AnswersByTargetAndRecordsTheExactRequestBytes)
{
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfterSending;
        // What requests() must hold for the case: the bytes up to and including the empty line, so
        // BODY is dropped, or all that was sent if the client stops before one.
        std::string recorded;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"lines end in CR LF", "GET /a.html HTTP/1.0\r\nUser-Agent: q/1\r\n\r\n", false,
         "GET /a.html HTTP/1.0\r\nUser-Agent: q/1\r\n\r\n", "/a.html"},
        {"lines end in a bare LF", "HEAD /b HTTP/1.0\nHost: x\n\n", false, "HEAD /b HTTP/1.0\nHost: x\n\n", "/b"},
        {"a whole URL as target", "GET http://h.test/c?q=1 HTTP/1.0\r\n\r\n", false,
         "GET http://h.test/c?q=1 HTTP/1.0\r\n\r\n", "http://h.test/c?q=1"},
        {"bytes after the empty line are no part of the request", "GET /d HTTP/1.0\r\n\r\nBODY", false,
         "GET /d HTTP/1.0\r\n\r\n", "/d"},
        {"the client stops sending before the empty line", "GET /e HTTP/1.0\r\nAccept: */*\r\n", true,
         "GET /e HTTP/1.0\r\nAccept: */*\r\n", "/e"},
        {"runs of blanks between the words", "GET \t /f  HTTP/1.0\r\n\r\n", false, "GET \t /f  HTTP/1.0\r\n\r\n",
         "/f"},
    };
    ScriptedHttpServer server;
    // Each reply is registered under the target as the request line spells it, so a whole URL is
    // its own key, not the path within it.
    for (const Case& c : cases) server.on(c.target, ScriptedHttpServer::reply(200, {}, "reply for " + c.target));

    std::vector<std::string> recorded, targets;
    for (const Case& c : cases) {
        LoopbackClient client(server.port());
        ASSERT_TRUE(client.connected()) << c.name;
        ASSERT_TRUE(client.send(c.sent)) << c.name;
        // This request has no empty line, so the end of sending is what tells the server that
        // nothing more will come. Receiving still works afterwards, so the reply can be read.
        if (c.closeAfterSending) client.finishSending();
        EXPECT_TRUE(client.readUntilClosed()) << c.name;
        EXPECT_EQ(client.received(), ScriptedHttpServer::reply(200, {}, "reply for " + c.target)) << c.name;
        recorded.push_back(c.recorded);
        targets.push_back(c.target);
    }
    // Whole vectors are compared, so count and order matter too: one entry for each connection, in
    // the order they were made.
    EXPECT_EQ(server.requests(), recorded);
    EXPECT_EQ(server.targets(), targets);
}

TEST(ScriptedServer, RepliesForOneTargetAreUsedInTurnAndTheLastOneRepeats)
{
    ScriptedHttpServer server;
    server.on("/x", "first");
    // A second reply for a target joins the first instead of replacing it: the three requests for
    // /x get first, second, second, and the one for /y in between uses up none of them.
    server.on("/x", CannedReply{"second", 50ms});
    server.on("/y", "other");
    const std::string x = "GET /x HTTP/1.0\r\n\r\n";
    EXPECT_EQ(rawExchange(server.port(), x), "first");
    EXPECT_EQ(rawExchange(server.port(), "GET /y HTTP/1.0\r\n\r\n"), "other");
    EXPECT_EQ(rawExchange(server.port(), x), "second");
    EXPECT_EQ(rawExchange(server.port(), x), "second");
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/x", "/y", "/x", "/x"}));
    EXPECT_TRUE(server.waitForRequests(4, 0ms));
    // No fifth request comes, so this has to run out its 50 ms; the call above finds four already
    // recorded.
    EXPECT_FALSE(server.waitForRequests(5, 50ms));
}

TEST(ScriptedServer, UnknownTargetsGetTheFallbackAndEmptyConnectionsAreNoRequests)
{
    ScriptedHttpServer server;
    server.on("/known", "known");

    LoopbackClient quiet(server.port());
    ASSERT_TRUE(quiet.connected());
    // Not one byte was sent, so the server closes without a reply and records nothing, which keeps
    // the final count at 3.
    quiet.finishSending();
    EXPECT_TRUE(quiet.readUntilClosed());
    EXPECT_EQ(quiet.received(), "");
    EXPECT_TRUE(server.requests().empty());

    // The registered /known is only the beginning of this target, and targets match as a whole;
    // /Known further down shows that case counts as well.
    const std::string unknown = rawExchange(server.port(), "GET /known/not HTTP/1.0\r\n\r\n");
    EXPECT_EQ(unknown.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << unknown;
    server.otherwise(CannedReply{"fallback"});
    EXPECT_EQ(rawExchange(server.port(), "GET /Known HTTP/1.0\r\n\r\n"), "fallback");
    EXPECT_EQ(rawExchange(server.port(), "GET /known HTTP/1.0\r\n\r\n"), "known");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ScriptedServer, ReplyHasStatusLineHeadersAndALengthOnlyWhenMissing)
{
    struct Case {
        int status;
        std::vector<std::string> headers;
        std::string body;
        std::string expected;
    };
    // A length is added when the body is not empty and no header bears that name. The empty bodies
    // of 304 and 302 get none; "content-length : 99" counts as present despite its case, the blank
    // and the wrong number, while X-Content-Length does not.
    const std::vector<Case> cases = {
        {200, {"Content-Type: text/html"}, "<p>",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\n<p>"},
        {304, {}, "", "HTTP/1.0 304 Not Modified\r\n\r\n"},
        {302, {"Location: http://h/"}, "", "HTTP/1.0 302 Moved Temporarily\r\nLocation: http://h/\r\n\r\n"},
        {200, {"content-length : 99"}, "abc", "HTTP/1.0 200 OK\r\ncontent-length : 99\r\n\r\nabc"},
        {200, {"X-Content-Length: 1"}, "ab", "HTTP/1.0 200 OK\r\nX-Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptedHttpServer::reply(c.status, c.headers, c.body), c.expected) << c.status << " " << c.body;
}

TEST(ScriptedServer, HeldConnectionEndsWhenTheClientCloses)
{
    ScriptedHttpServer server;
    server.on("/held", CannedReply{"held", 0ms, true});
    server.on("/next", "next");
    {
        LoopbackClient client(server.port());
        ASSERT_TRUE(client.send("GET /held HTTP/1.0\r\n\r\n"));
        // Taking in all four bytes of the reply first makes sure that the quiet time below is
        // measured after it.
        ASSERT_TRUE(client.readAtLeast(4));
        EXPECT_TRUE(client.staysQuiet(100ms));
    }
    // Served one at a time: this comes only once the held one is over.
    EXPECT_EQ(rawExchange(server.port(), "GET /next HTTP/1.0\r\n\r\n"), "next");
}

TEST(ScriptedServer, SilentHeldAndDelayedConnectionsDoNotHoldUpItsEnd)
{
    struct Case {
        const char* name;
        CannedReply reply;
        std::string received;
    };
    const std::vector<Case> cases = {
        {"silent", CannedReply{"never sent", 0ms, false, true}, ""},
        {"held open", CannedReply{"HTTP/1.0 200 OK\r\n\r\nheld", 0ms, true}, "HTTP/1.0 200 OK\r\n\r\nheld"},
        {"delayed far beyond the test", CannedReply{"late", 10min}, ""},
    };
    for (const Case& c : cases) {
        auto server = std::make_unique<ScriptedHttpServer>();
        server->on("/slow", c.reply);
        LoopbackClient client(server->port());
        ASSERT_TRUE(client.send("GET /slow HTTP/1.0\r\n\r\n")) << c.name;
        // If the server ended before it had read the request, the case would test an idle
        // connection and not the reply at hand.
        ASSERT_TRUE(server->waitForRequests(1)) << c.name;
        ASSERT_TRUE(client.readAtLeast(c.received.size())) << c.name;
        EXPECT_TRUE(client.staysQuiet(100ms)) << c.name;

        // The end runs on a thread of its own so that it can be timed. The future is declared
        // after the server pointer and its destructor waits for the thread, so the captured
        // reference stays valid.
        auto ending = std::async(std::launch::async, [&server] { server.reset(); });
        ASSERT_EQ(ending.wait_for(5s), std::future_status::ready) << c.name;
        EXPECT_TRUE(client.readUntilClosed()) << c.name;
        EXPECT_EQ(client.received(), c.received) << c.name;
    }
}

}  // namespace
