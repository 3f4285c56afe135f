// What the response reader makes of a header block, of dates and of Basic
// challenges.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "crawl/link_queue.h"
#include "http/base64.h"
#include "http/credentials.h"
#include "http/fetch.h"
#include "http/http_date.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/clock.h"
#include "tables/keyed_table.h"
#include "core/settings.h"
#include "url/services.h"
#include "unit/console/scripted_console.h"
#include "unit/http/http_fixture.h"

namespace {

constexpr std::time_t kSunday = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Puts text into the record's body file as if it had just been received.
void received(UrlRecord& record, const std::string& text)
{
    // Length counts all of text, header block included, whereas ContentLength is whatever the
    // block itself states. The body file replaces any the record held before.
    record.BodyFile = fileHolding(text);
    record.Length = static_cast<std::int32_t>(text.size());
}

class HttpResponseTest : public HttpFixture {};

// Each case feeds one header block to a new record, then checks the status, the fields filled in
// and where reading stopped. Without a usable status line the status is 400, yet the headers after
// a garbage status line are still read.
TEST_F(HttpResponseTest, HeaderBlocksAndTheFieldsTheyLeave)
{
    struct Case {
        const char* name;
        std::string block;
        int status;
        std::string content;
        // A value of -1 stands for the moment of reading, which can only be checked as a lower
        // bound.
        std::time_t time;  // 0: the parse time is kept
        // Where the block has no Content-Length line, -1 is expected.
        std::int64_t contentLength;
        std::string body;  // what the body file still holds
    };
    const std::string longCookie = "Set-Cookie: " + std::string(90, 'c');       // a 102-character line
    const std::string hugeLine = "X-Policy: " + std::string(10000, 'p');        // beyond 8 KB
    // The value is 111 characters long and starts at offset 14, after "Content-Type: ". The field
    // keeps 79 of them: the 11 of "text/html; " and 68 of the q's.
    const std::string longType = "Content-Type: text/html; " + std::string(100, 'q');
    // One character after the colon is skipped whatever it is, so "Content-type:text/html" leaves
    // "ext/html". A two-character line such as "X:" ends the block as an empty line does, and the
    // header after it counts as body.
    const Case cases[] = {
        {"plain 200", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello", 200,
         "text/html", 0, 5, "hello"},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", 304, "", 0, -1, ""},
        {"no blank after the colon", "HTTP/1.0 200 OK\nContent-type:text/html\n\nx", 200, "ext/html", 0, -1, "x"},
        {"dates", "HTTP/1.0 200 OK\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\n\n", 200, "", kSunday, -1, ""},
        {"a short line ends the block", "HTTP/1.0 200 OK\nX:\nContent-Type: text/html\n\n", 200, "", 0, -1,
         "Content-Type: text/html\n\n"},
        {"a long line is one header", "HTTP/1.0 200 OK\n" + longCookie + "\nContent-Type: image/gif\n\nGIF", 200,
         "image/gif", 0, -1, "GIF"},
        {"a line beyond 8 KB is dropped whole", "HTTP/1.0 200 OK\n" + hugeLine + "\nContent-Type: image/gif\n\nG",
         200, "image/gif", 0, -1, "G"},
        {"a long content type is cut at its field", "HTTP/1.0 200 OK\n" + longType + "\n\n", 200,
         longType.substr(14, 79), 0, -1, ""},
        {"a garbage status line", "HTTPgarbage\nContent-Type: text/html\n\n", 400, "text/html", 0, -1, ""},
        {"no status line", "<html>hello</html>\n", 400, "", 0, -1, ""},
        {"nothing at all", "", 400, "", 0, -1, ""},
        {"a malformed date is the current time", "HTTP/1.0 200 OK\nLast-modified: yesterday\n\n", 200, "", -1, -1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UrlRecordPtr r = record("/a");
        // Kept before the read, because a block without a date must leave this value alone.
        const std::time_t parsed = r->Time;
        received(*r, c.block);
        // Taken before the read, so a time set from the clock during it cannot be smaller.
        const std::time_t before = platform::now();
        EXPECT_EQ(httpResponse(*r), c.status);
        EXPECT_EQ(r->Status, c.status);
        EXPECT_EQ(r->Content.str(), c.content);
        if (c.time == 0)
            EXPECT_EQ(r->Time, parsed);
        else if (c.time == -1)
            EXPECT_GE(r->Time, before);
        else
            EXPECT_EQ(r->Time, c.time);
        EXPECT_EQ(r->ContentLength, c.contentLength);
        // The reader must leave the stream just past the block, because the body is read on from
        // there.
        EXPECT_EQ(restOf(r->BodyFile.get()), c.body);
    }
}

TEST_F(HttpResponseTest, TheThreeDateLayoutsGiveOneTime)
{
    for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "  sun, 06 nOV 1994 08:49:37 GMT"}) {
        EXPECT_EQ(parseHttpDate(date), kSunday) << date;
    }
    // An unknown month rolls over into the next January.
    EXPECT_EQ(parseHttpDate("Sun, 06 Foo 1994 08:49:37 GMT"), 789382177);  // Fri, 06 Jan 1995
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov"), std::nullopt);
    EXPECT_EQ(parseHttpDate("Sun, 99999999999999999999 Nov 1994 08:49:37 GMT"), std::nullopt);
}

TEST_F(HttpResponseTest, OnlyA302IsFollowedAndNeverForRobotsTxt)
{
    struct Case {
        const char* path;
        const char* block;
        bool followed;
    };
    // The blank that ends the first Location is not part of the URL. The last case differs from it
    // in having no blank after the colon, and that alone keeps it from being followed.
    const Case cases[] = {
        {"/old.html", "HTTP/1.0 302 Found\nLocation: /new.html \n\n", true},
        {"/old.html", "HTTP/1.0 301 Moved Permanently\nLocation: /new.html\n\n", false},
        {"/robots.txt", "HTTP/1.0 302 Found\nLocation: /new.html\n\n", false},
        {"/old.html", "HTTP/1.0 302 Found\nLocation:/new.html\n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.block);
        // A link left by an earlier case would otherwise be at the front of the queue, or make it
        // look filled where it must be empty.
        clearLinkQueues();
        // Drops what was written to the maps so far, so that the text compared below comes from
        // this case alone.
        takeMaps();
        UrlRecordPtr r = record(c.path);
        received(*r, c.block);
        httpResponse(*r);
        const Maps maps = takeMaps();
        if (c.followed) {
            // An assertion that stops the test, because the next lines dereference the front of
            // the queue.
            ASSERT_FALSE(HypertextQueue.empty());
            EXPECT_EQ(composeUrl(*HypertextQueue.front()).str(), url("/new.html"));
            // Found in the record that was redirected: one level deeper.
            EXPECT_EQ(HypertextQueue.front()->Depth, 1);
            EXPECT_TRUE(maps.remote.ends_with("<BR>Document moved to: /new.html<BR>\n")) << maps.remote;
        } else {
            EXPECT_TRUE(HypertextQueue.empty());
            EXPECT_EQ(maps.remote, "");
        }
    }
}

// The first two records name different hosts and get a line each. The third names h.test again and
// adds nothing, although its reply has a Server line.
TEST_F(HttpResponseTest, TheServerFileGetsOneLinePerNewHost)
{
    settings.server_file = platform::openTemporaryFile();
    UrlRecordPtr first = record("/a");
    ASSERT_TRUE(first->newServer());
    received(*first, "HTTP/1.0 200 OK\nServer: nginx/1.22.1\n\n");
    httpResponse(*first);
    UrlRecordPtr other = record("/b", "other.test");
    received(*other, "HTTP/1.0 200 OK\n\n");
    httpResponse(*other);
    UrlRecordPtr again = record("/c");
    received(*again, "HTTP/1.0 200 OK\nServer: nginx/1.22.1\n\n");
    httpResponse(*again);

    // The log was written through this same stream, so it has to go back to the start before it
    // can be read.
    std::rewind(settings.server_file.get());
    std::string log;
    // The character is held in an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(settings.server_file.get())) != EOF;) log.push_back(static_cast<char>(c));
    EXPECT_EQ(log, "h.test  Server: nginx/1.22.1\nother.test  no information provided\n");
}

TEST_F(HttpResponseTest, A200ReadWithoutACountGetsTheLargestLength)
{
    UrlRecordPtr r = record("/a");
    received(*r, "HTTP/1.0 200 OK\n\n");
    // Overrides the 17 that received() stored; a negative length stands for a missing count.
    r->Length = -1;
    httpResponse(*r);
    EXPECT_EQ(r->Length, std::numeric_limits<std::int32_t>::max());
}

// Challenges, with the scripted server asking for realm "Staff".
class HttpChallengeTest : public HttpFixture {
protected:
    static std::string challenge()
    {
        return ScriptedHttpServer::reply(401, {"WWW-Authenticate: Basic realm=\"Staff\""}, "no");
    }
    static std::string ok() { return ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>in"); }
    // Counts requests over the whole test, whichever host they were meant for.
    std::size_t authorizations() const
    {
        std::size_t n = 0;
        for (const std::string& request : server.requests())
            if (request.find("Authorization: Basic ") != std::string::npos) ++n;
        return n;
    }
};

TEST_F(HttpChallengeTest, ConfiguredCredentialsCostTwoExchangesAndNoPrompt)
{
    // The quotation marks belong to the key, since the realm is looked up as the challenge spells
    // it.
    tableAdd(RealmTable, "\"Staff\"", "YWxpY2U6czNjcmV0", 2);
    // Configured credentials go out only to the server noted here; the next test asks under
    // another host name and gets none.
    noteStartingServer("h.test", server.port());
    // Replies for one path are given in the order they were added, and the last one is repeated
    // once the others are used up.
    server.on("/p.html", challenge());
    server.on("/p.html", ok());
    UrlRecordPtr r = record("/p.html");
    EXPECT_EQ(fetchHead(*r), 200);
    // Has to hold before the requests are indexed below.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].find("Authorization"), std::string::npos);
    EXPECT_NE(server.requests()[1].find("Authorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
    EXPECT_EQ(term().output.find("Password required"), std::string::npos);
}

TEST_F(HttpChallengeTest, CredentialsAreNotSentToAnotherServerThatNamesTheRealm)
{
    tableAdd(RealmTable, "\"Staff\"", "YWxpY2U6czNjcmV0", 2);
    noteStartingServer("h.test", server.port());
    server.on("/p.html", challenge());
    // No one at the terminal: the prompt is declined, so the run goes on.
    UrlRecordPtr r = record("/p.html", "evil.test");
    EXPECT_EQ(fetchHead(*r), kStatusDeclined);
    EXPECT_EQ(authorizations(), 0u);
    // The single challenge is served twice: declining still costs one more request, sent without
    // credentials.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpChallengeTest, AnAnswerAtThePromptIsStoredForThatServerOnly)
{
    ScriptedConsole console;
    // One prompt takes two answers, the name and then the password.
    console.answers = {"alice\n", "s3cret\n"};
    server.on("/p.html", challenge());
    server.on("/p.html", ok());
    server.on("/p.html", challenge());
    UrlRecordPtr r = record("/p.html");
    EXPECT_EQ(fetchHead(*r), 200);
    EXPECT_NE(console.term.output.find("Password required for realm: \"Staff\"\n\r  Asked by server: " + hostPort()),
              std::string::npos)
        << console.term.output;
    EXPECT_NE(server.requests()[1].find("Authorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);

    // Another page of the same server finds the answer without a prompt...
    server.on("/q.html", challenge());
    server.on("/q.html", ok());
    UrlRecordPtr again = record("/q.html");
    EXPECT_EQ(fetchHead(*again), 200);
    // Still the two answers given for the first page.
    EXPECT_EQ(console.promptsAnswered, 2);
    // ...and another server does not.
    server.on("/r.html", challenge());
    UrlRecordPtr other = record("/r.html", "other.test");
    EXPECT_EQ(fetchHead(*other), kStatusDeclined);
    // One for /p.html and one for /q.html, each on the repeated request; the other host received
    // none.
    EXPECT_EQ(authorizations(), 2u);
}

TEST_F(HttpChallengeTest, DecliningEndsWith999AfterOneFurtherExchange)
{
    ScriptedConsole console;
    console.answers = {"-\n", "-\n"};
    server.on("/p.html", challenge());
    UrlRecordPtr r = record("/p.html");
    EXPECT_EQ(fetchHead(*r), kStatusDeclined);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(authorizations(), 0u);
}

TEST_F(HttpChallengeTest, RefusedCredentialsAreAskedForAgain)
{
    ScriptedConsole console;
    console.answers = {"alice\n", "wrong\n", "alice\n", "s3cret\n"};
    server.on("/p.html", challenge());
    server.on("/p.html", challenge());
    server.on("/p.html", ok());
    UrlRecordPtr r = record("/p.html");
    EXPECT_EQ(fetchHead(*r), 200);
    // Two prompts of two answers each: the refused pair is not simply sent again.
    EXPECT_EQ(console.promptsAnswered, 4);
    // One request without credentials, one with the wrong pair and one with the right pair.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpChallengeTest, A401WithoutARealmIsRepeatedOnceAtMost)
{
    // With no realm there is nothing to look up or ask for, so the second 401 is returned as the
    // result instead of starting another round.
    server.on("/p.html", ScriptedHttpServer::reply(401, {}, "go away"));
    UrlRecordPtr r = record("/p.html");
    EXPECT_EQ(fetchHead(*r), 401);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpChallengeTest, AConfiguredRealmDifferingOnlyInCaseIsAnotherRealm)
{
    // The answer must be found where it was stored, or the prompt would
    // come back for ever.
    tableAdd(RealmTable, "\"staff\"", "b3RoZXI6b25l", 2);
    // Makes h.test the server that configured credentials may go to, so the spelling of the realm
    // is all that keeps the entry from being used.
    noteStartingServer("h.test", server.port());
    ScriptedConsole console;
    console.answers = {"alice\n", "s3cret\n"};
    server.on("/p.html", challenge());
    server.on("/p.html", ok());
    UrlRecordPtr r = record("/p.html");
    EXPECT_EQ(fetchHead(*r), 200);
    EXPECT_EQ(console.promptsAnswered, 2);
    // The answer typed in went under its own spelling and left the configured entry as it was.
    EXPECT_EQ(*tableText(RealmTable, "\"staff\""), "b3RoZXI6b25l");
}

}  // namespace

namespace {

TEST_F(HttpChallengeTest, LongCredentialsAreSentWhole)
{
    // 200 characters of name and password make 268 Base64 digits: cut to a
    // field, they would be refused and asked for again.
    ScriptedConsole console;
    // With the six characters of "alice:" this makes 200 bytes, or 67 groups of up to three, and
    // each group becomes four digits: 268.
    const std::string password(194, 'p');
    console.answers = {"alice\n", password + "\n"};
    server.on("/p.html", challenge());
    server.on("/p.html", ok());
    UrlRecordPtr r = record("/p.html");
    EXPECT_EQ(fetchHead(*r), 200);
    std::string expected;
    base64Encode("alice:" + password, expected);
    EXPECT_EQ(expected.size(), 268u);
    // The line end right after the digits makes the check fail if the value is cut or wrapped.
    EXPECT_NE(server.requests()[1].find("Authorization: Basic " + expected + "\r\n"), std::string::npos);
}

}  // namespace
