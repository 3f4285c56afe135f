// The crawl loop's fetch over the scripted server: repeats after a
// challenge, temporary redirections queued through dispatch, the directory
// retry, the receive time-out and a quit during the politeness pause.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "console/keys.h"
#include "core/settings.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "tables/keyed_table.h"
#include "unit/http/http_fixture.h"

namespace {

class CrawlFetch : public HttpFixture {
protected:
    void start(const std::string& path)
    {
        ASSERT_EQ(dispatchStartingUrl(url(path)), DispatchQueued);
        takeMaps();
    }
};

TEST_F(CrawlFetch, AChallengeWithStoredCredentialsIsAnsweredAndTheDocumentProcessed)
{
    tableAdd(RealmTable, "\"Staff\"", "YWxpY2U6czNjcmV0", 2);
    server.on("/p.html", ScriptedHttpServer::reply(401, {"WWW-Authenticate: Basic realm=\"Staff\""}, "no"));
    server.on("/p.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>in"));
    start("/p.html");
    EXPECT_EQ(runCrawl(), 0);
    // The host's robots.txt first, then the challenge and its answer.
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_NE(server.requests()[2].find("Authorization: Basic YWxpY2U6czNjcmV0\r\n"), std::string::npos);
    EXPECT_EQ(takeMaps().remote.find("Bad URL"), std::string::npos);
}

TEST_F(CrawlFetch, A302IsFollowedThroughDispatchAndA301IsNot)
{
    server.on("/a.html", ScriptedHttpServer::reply(302, {"Location: " + url("/moved.html")}, "moved"));
    server.on("/b.html", ScriptedHttpServer::reply(301, {"Location: " + url("/gone.html")}, "moved"));
    server.on("/moved.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>here"));
    start("/a.html");
    ASSERT_EQ(dispatchLink(url("/b.html"), kLinkHypertext), DispatchQueued);
    EXPECT_EQ(runCrawl(), 0);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/a.html", "/b.html", "/moved.html"}));
    const Maps maps = takeMaps();
    EXPECT_NE(maps.remote.find("<BR>Document moved to: " + url("/moved.html") + "<BR>\n"), std::string::npos)
        << maps.remote;
    EXPECT_NE(maps.remote.find(" -- First found at depth 2 by <a href=\"#" + dir()), std::string::npos);
}

TEST_F(CrawlFetch, NothingForAPathTriesItAsADirectoryThenGivesUp)
{
    server.on("/d", CannedReply{""});
    server.on("/d/", CannedReply{""});
    server.on("/view?id=15", CannedReply{""});
    start("/d");
    ASSERT_EQ(dispatchLink(url("/view?id=15"), kLinkHypertext), DispatchQueued);
    EXPECT_EQ(runCrawl(), 0);
    // Dispatch probed both names (their extensions say nothing), then the
    // crawl asked for them. A query is never turned into a directory: "/"
    // would make another URL.
    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{"/robots.txt", "/d", "/d/", "/view?id=15", "/d", "/d/", "/view?id=15"}));
    EXPECT_EQ(server.requests()[4].rfind("GET /d HTTP/1.0\r\n", 0), 0u);
    const Maps maps = takeMaps();
    const std::string local = dir() + "/h.test_" + std::to_string(server.port()) + "/d/index.html";
    EXPECT_NE(maps.remote.find("<a name=\"" + local + "\"><b>" + url("/d/") + "</b></a>\n -- <I>"),
              std::string::npos)
        << maps.remote;
    std::size_t badUrls = 0;
    for (std::size_t at = 0; (at = maps.remote.find("Bad URL\n", at)) != std::string::npos; ++at) ++badUrls;
    EXPECT_EQ(badUrls, 2u);
}

// A silent server costs one time-out: its directory form is not asked after it.
TEST_F(CrawlFetch, ASilentServerCostsTheTimeOutOnceAndTheRunGoesOn)
{
    platform::setReceiveTimeout(1);
    server.on("/silent.html", CannedReply{"", {}, false, true});
    server.on("/next.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>next"));
    start("/silent.html");
    ASSERT_EQ(dispatchLink(url("/next.html"), kLinkHypertext), DispatchQueued);
    EXPECT_EQ(runCrawl(), 0);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/silent.html", "/next.html"}));
}

class CrawlFetchQuit : public CrawlFetch {};

TEST_F(CrawlFetchQuit, QuitDuringThePauseEndsTheRunAfterOneRequest)
{
    server.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>a"));
    start("/a.html");
    ASSERT_EQ(dispatchLink(url("/b.html"), kLinkHypertext), DispatchQueued);
    settings.sleep = 10;
    int sleeps = 0;
    platform::setSleepOneSecond([&] {
        if (++sleeps == 3) term().type("q");
    });
    EXPECT_EQ(runCrawl(), 0);
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/a.html"}));
    EXPECT_TRUE(HypertextQueue.empty());
}

}  // namespace

namespace {

TEST_F(CrawlFetch, ALinkInAnImagesErrorPageAtTheEndOfTheCrawlDoesNotEndTheRun)
{
    // The page is released before its images are fetched, so the document
    // queue is empty when the image's 404 page (HTML) is scanned; its links
    // belong to the image.
    settings.restrictdepth = 1;
    server.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<img src=\"pic.gif\">"));
    server.on("/pic.gif", ScriptedHttpServer::reply(404, {"Content-Type: text/html"}, "<a href=\"/\">home</a>"));
    start("/a.html");
    EXPECT_EQ(runCrawl(), 0);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/a.html", "/pic.gif"}));
    const Maps maps = takeMaps();
    EXPECT_NE(maps.remote.find("<li>Link: <a href=\"" + url("/") + "\">"), std::string::npos) << maps.remote;
}

}  // namespace

namespace {

TEST_F(CrawlFetch, AKeyTypedDuringANewHostsRobotsPauseRunsOnlyAfterTheDispatch)
{
    // The robots.txt of a new host is fetched inside the dispatch of its
    // first link, and its pause polls the keyboard: adding a URL (which
    // dispatches again) must wait until that dispatch is done; the help
    // text shows at once.
    start("/a.html");
    settings.sleep = 3;
    int sleeps = 0;
    platform::setSleepOneSecond([&] {
        if (++sleeps == 1) term().type("a");
        if (sleeps == 2) term().type("?");
    });
    term().take();
    ASSERT_EQ(dispatchLink(url("/b.html", "other.test"), kLinkHypertext), DispatchQueued);
    EXPECT_EQ(server.targets().back(), "/robots.txt");
    EXPECT_EQ(term().output.find("Enter URL to add: "), std::string::npos) << term().output;
    EXPECT_NE(term().output.find("Key commands:"), std::string::npos) << term().output;
    EXPECT_EQ(HypertextQueue.size(), 2u);

    handleKeyCommand();
    EXPECT_NE(term().output.find("Enter URL to add: "), std::string::npos) << term().output;
}

TEST_F(CrawlFetch, QuitDuringARobotsPauseInsideADispatchTakesEffectAtOnce)
{
    start("/a.html");
    settings.sleep = 5;
    int sleeps = 0;
    platform::setSleepOneSecond([&] {
        if (++sleeps == 1) term().type("q");
    });
    dispatchLink(url("/b.html", "other.test"), kLinkHypertext);
    EXPECT_EQ(settings.keeprunning, 0);
    EXPECT_EQ(sleeps, 1);
}

}  // namespace

namespace {

TEST_F(CrawlFetch, TheCommandOfASavedPagesKindRunsOnItAndTheDefaultOnTheRest)
{
    server.on("/a;b'$(c).html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<img src=\"i.gif\">"));
    server.on("/i.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a"));
    const std::string log = dir() + "/commands.log";
    settings.Command[1] = "echo html %u %d >> '" + log + "'";
    settings.Command[0] = "echo other %l >> '" + log + "'";
    settings.commandenabled = {1, 1, 0, 0};
    start("/a;b'$(c).html");
    EXPECT_EQ(runCrawl(), 0);

    std::ifstream in(log);
    std::string first, second, rest;
    std::getline(in, first);
    std::getline(in, second);
    std::getline(in, rest);
    // The page's URL reaches the command as one word, its shell punctuation
    // inert; the image, with no command of its kind, gets the default.
    EXPECT_EQ(first, "html " + url("/a;b'$(c).html") + " 1");
    EXPECT_EQ(second, "other " + dir() + "/h.test_" + std::to_string(server.port()) + "/i.gif");
    EXPECT_EQ(rest, "");
}

}  // namespace

namespace {

TEST_F(CrawlFetch, AMapOnlyRunAsksOnlyTheHeadOfWhatIsNotHtml)
{
    // Nothing is stored: a page is read for its links, anything else only
    // for its headers.
    settings.setLocalpath("");
    server.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"},
                                                   "<a href=\"file.zip\">z</a> <a href=\"dir/index.html\">d</a>"));
    server.on("/file.zip", ScriptedHttpServer::reply(200, {"Content-Type: application/zip"}, "PK"));
    server.on("/dir/index.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>d"));
    start("/a.html");
    EXPECT_EQ(runCrawl(), 0);
    std::vector<std::string> lines;
    for (const std::string& request : server.requests()) lines.push_back(request.substr(0, request.find("\r\n")));
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /robots.txt HTTP/1.0", "GET /a.html HTTP/1.0",
                                               "HEAD /file.zip HTTP/1.0", "GET /dir/index.html HTTP/1.0"}));
    EXPECT_NE(term().output.find("File size: "), std::string::npos);
}

}  // namespace
