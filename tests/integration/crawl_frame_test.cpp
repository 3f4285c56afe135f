// The frame of the crawl loop: which record each iteration takes, the entry
// it writes into both maps, and the Quit key. Nothing is fetched here, so
// every record is written and released as it comes.

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "support/pty_runner.h"
#include "unit/crawl/map_fixture.h"
#include "url/url_parser.h"

namespace {

std::string expand(std::string text, const std::string& dir)
{
    for (std::size_t at; (at = text.find("{D}")) != std::string::npos;) text.replace(at, 3, dir);
    return text;
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

class CrawlFrame : public MapFixture {};

TEST_F(CrawlFrame, ImagesThenMapsThenDocumentsEachInTheOrderFound)
{
    ASSERT_EQ(dispatchLink("http://h.test/a/index.html", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("b.html", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("i1.gif", kLinkImage), DispatchQueued);
    ASSERT_EQ(dispatchLink("c.html", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("i2.gif", kLinkImage), DispatchQueued);
    append(MapQueue, newUrlRecord("http://h.test/maps/m.map", HypertextQueue.front()));
    term().take();
    takeMaps();

    EXPECT_EQ(runCrawl(), 0);

    const std::vector<std::string> order = {
        "http://h.test/a/i1.gif", "http://h.test/a/i2.gif", "http://h.test/maps/m.map",
        "http://h.test/a/index.html", "http://h.test/a/b.html", "http://h.test/a/c.html",
    };
    EXPECT_EQ(matches(term().output, "Current URL: ([^\n\r]*)"), order);
    const Maps maps = takeMaps();
    EXPECT_EQ(matches(maps.remote, "<a name=\"[^\"]*\"><b>([^<]*)</b>"), order);
    EXPECT_TRUE(HypertextQueue.empty() && ImageQueue.empty() && MapQueue.empty());
}

TEST_F(CrawlFrame, MapEntryOfADirectoryWithoutReferrerAndOfALinkWithOne)
{
    ASSERT_EQ(dispatchLink("http://h.test/", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("b.html", kLinkHypertext), DispatchQueued);
    takeMaps();
    term().take();

    EXPECT_EQ(runCrawl(), 0);

    const Maps maps = takeMaps();
    EXPECT_EQ(maps.local,
              expand("<LI><a href=\"h.test/index.html\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test/index.html\"><b>/h.test/index.html</b></a>\n"
                     " -- <I><a name=\"{D}/h.test\">Directory </a>\nReference</I>\n"
                     "<ol>\n</ol>\n"
                     "<LI><a href=\"h.test/b.html\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test/b.html\"><b>/h.test/b.html</b></a>\n"
                     " -- First found at depth 2 by "
                     "<a href=\"#{D}/h.test/index.html\"><b>/h.test/index.html</b></a>\n"
                     "<ol>\n</ol>\n",
                     dir()));
    EXPECT_EQ(maps.remote,
              expand("<LI><a href=\"http://h.test/\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test/index.html\"><b>http://h.test/</b></a>\n"
                     " -- <I><a name=\"{D}/h.test\">Directory </a>\nReference</I>\n"
                     "<ol>\n</ol>\n"
                     "<LI><a href=\"http://h.test/b.html\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test/b.html\"><b>http://h.test/b.html</b></a>\n"
                     " -- First found at depth 2 by "
                     "<a href=\"#{D}/h.test/index.html\"><b>http://h.test/</b></a>\n"
                     "<ol>\n</ol>\n",
                     dir()));
    EXPECT_NE(term().output.find(expand("Current URL: http://h.test/\n\rLocal File:  {D}/h.test/index.html\n\r",
                                        dir())),
              std::string::npos)
        << term().output;
}

class CrawlFrameQuit : public MapFixture {
protected:
    std::string keys() const override { return "q"; }
};

TEST_F(CrawlFrameQuit, QuitEndsTheRunAfterTheIterationInProgress)
{
    ASSERT_EQ(dispatchLink("http://h.test/", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("b.html", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("i.gif", kLinkImage), DispatchQueued);
    ASSERT_EQ(dispatchLink("j.gif", kLinkImage), DispatchQueued);
    takeMaps();
    term().take();

    EXPECT_EQ(runCrawl(), 0);

    EXPECT_EQ(settings.keeprunning, 0);
    EXPECT_TRUE(HypertextQueue.empty() && ImageQueue.empty() && MapQueue.empty());
    EXPECT_EQ(matches(term().output, "Current URL: ([^\n\r]*)"), std::vector<std::string>{"http://h.test/i.gif"});
    const Maps maps = takeMaps();
    EXPECT_EQ(matches(maps.remote, "<a name=\"[^\"]*\"><b>([^<]*)</b>"),
              std::vector<std::string>{"http://h.test/i.gif"});
    EXPECT_TRUE(maps.remote.ends_with("<ol>\n</ol>\n")) << maps.remote;
}


// An unattended run: the starting URL of an "add" line goes through dispatch
// while the configuration is read, and the crawl loop takes it from there.
TEST(CrawlFromConfiguration, AnAddLineIsCrawledInAnUnattendedRun)
{
    TempDir dir;
    const std::string mirror = dir.sub("mirror");
    const RefusingPort refusing;
    const int port = refusing.port();
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string config = dir.write("run.cfg", "interactive false\n"
                                                    "user me@example.org\n"
                                                    "localpath " + mirror + "\n"
                                                    "sleep 0\n"
                                                    "add " + url + "\n");
    ChildOptions options;
    options.args = {config};
    options.cwd = dir.path();
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + dir.sub("home"), "ETC=" + dir.sub("etc"),
                           "TERM=xterm"};
    PtyProcess run(options);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(), 0) << run.output();
    EXPECT_NE(run.output().find("Current URL: " + url), std::string::npos) << run.output();

    const std::string remote = dir.read("mirror/mapindex.html");
    EXPECT_NE(remote.find("<b>" + url + "</b></a>\n"), std::string::npos) << remote;
    EXPECT_NE(remote.find("<ol>\n"), std::string::npos) << remote;
    EXPECT_NE(remote.find("</ol>\n</ul>\n"), std::string::npos) << remote;
}

}  // namespace
