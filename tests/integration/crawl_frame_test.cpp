// The frame of the crawl loop: which record each iteration takes, the entry
// it writes into both maps, and the Quit key. The server refuses every
// connection, so each record is written, tried once and released.

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "platform/process.h"
#include "support/scratch.h"
#include "support/pty_runner.h"
#include "unit/crawl/map_fixture.h"
#include "url/url_parser.h"
#include "store/local_names.h"

namespace {

// Searching resumes behind the inserted text, so a replacement that itself contains the mark is
// not expanded again. The mark must not be empty: it would be found at each position and the loop
// would not end.
std::string replaceAll(std::string text, const std::string& mark, const std::string& by)
{
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += by.size())
        text.replace(at, mark.size(), by);
    return text;
}

// Collects the first capture group of the matches in text order, so the pattern needs one group;
// without it the result would be empty strings.
std::vector<std::string> matches(const std::string& text, const std::string& pattern)
{
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// Every URL names h.test on a port that refuses connections.
class CrawlFrame : public MapFixture {
protected:
    std::string port() const { return std::to_string(refusing_.port()); }
    // {D} the mirror, {P} the port, {F} the connection failure line.
    std::string expand(std::string text) const
    {
        // The failure line names the address, not just the host, so it is looked up here the way
        // the program would; h.test must resolve to at least one address.
        const std::string dotted = platform::resolveHost("h.test")->addresses.front().text();
        // {F} goes first because its text brings in a {P} of its own, which the next line fills
        // in.
        text = replaceAll(text, "{F}", "<br>  *** Unable to connect to host: h.test (" + dotted + ") on port {P}\n");
        return replaceAll(replaceAll(text, "{D}", dir()), "{P}", port());
    }

private:
    RefusingPort refusing_;
};

TEST_F(CrawlFrame, ImagesThenMapsThenDocumentsEachInTheOrderFound)
{
    ASSERT_EQ(dispatchLink(expand("http://h.test:{P}/a/index.html"), kLinkHypertext), DispatchQueued);
    // Relative links take their directory from the first document: b.html is expected as
    // /a/b.html, i1.gif as /a/i1.gif.
    ASSERT_EQ(dispatchLink("b.html", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("i1.gif", kLinkImage), DispatchQueued);
    ASSERT_EQ(dispatchLink("c.html", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("i2.gif", kLinkImage), DispatchQueued);
    // The map record goes straight into its queue, past dispatch. It is added last yet expected
    // third, ahead of the three documents, so the order tested is that of the queues and not that
    // of arrival.
    append(MapQueue, newNamedUrlRecord(expand("http://h.test:{P}/maps/m.map"), HypertextQueue.front()));
    // Terminal and map output of the dispatches is dropped here, so the matches below see what the
    // crawl itself wrote.
    term().take();
    takeMaps();

    EXPECT_EQ(runCrawl(), 0);

    std::vector<std::string> order = {
        "http://h.test:{P}/a/i1.gif", "http://h.test:{P}/a/i2.gif", "http://h.test:{P}/maps/m.map",
        "http://h.test:{P}/a/index.html", "http://h.test:{P}/a/b.html", "http://h.test:{P}/a/c.html",
    };
    // The reference matters: the templates are expanded in place, and the same list then serves
    // both comparisons.
    for (std::string& url : order) url = expand(url);
    EXPECT_EQ(matches(term().output, "Current URL: ([^\n\r]*)"), order);
    const Maps maps = takeMaps();
    // The bold text of an entry is the URL in the remote map; the local map has a path there, so
    // it could not be compared with this list.
    EXPECT_EQ(matches(maps.remote, "<a name=\"[^\"]*\"><b>([^<]*)</b>"), order);
    // A refused connection still uses a record up: nothing is put back for a second try.
    EXPECT_TRUE(HypertextQueue.empty() && ImageQueue.empty() && MapQueue.empty());
}

TEST_F(CrawlFrame, MapEntryOfADirectoryWithoutReferrerAndOfALinkWithOne)
{
    ASSERT_EQ(dispatchLink(expand("http://h.test:{P}/"), kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("b.html", kLinkHypertext), DispatchQueued);
    takeMaps();
    term().take();

    EXPECT_EQ(runCrawl(), 0);

    const Maps maps = takeMaps();
    // The local map shows paths below the mirror where the remote one shows URLs, but both use the
    // full local path as anchor name. The "#" link of b.html therefore finds the first entry in
    // either map. The first URL ends in a slash and gets the name index.html.
    EXPECT_EQ(maps.local,
              expand("<LI><a href=\"h.test_{P}/index.html\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test_{P}/index.html\"><b>/h.test_{P}/index.html</b></a>\n"
                     " -- <I><a name=\"{D}/h.test_{P}\">Directory </a>\nReference</I>\n"
                     "<ol>\n{F}</ol>\n"
                     "<LI><a href=\"h.test_{P}/b.html\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test_{P}/b.html\"><b>/h.test_{P}/b.html</b></a>\n"
                     " -- First found at depth 2 by "
                     "<a href=\"#{D}/h.test_{P}/index.html\"><b>/h.test_{P}/index.html</b></a>\n"
                     "<ol>\n{F}</ol>\n"));
    EXPECT_EQ(maps.remote,
              expand("<LI><a href=\"http://h.test:{P}/\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test_{P}/index.html\"><b>http://h.test:{P}/</b></a>\n"
                     " -- <I><a name=\"{D}/h.test_{P}\">Directory </a>\nReference</I>\n"
                     "<ol>\n{F}</ol>\n"
                     "<LI><a href=\"http://h.test:{P}/b.html\">&lt;Go&gt;</a> "
                     "<a name=\"{D}/h.test_{P}/b.html\"><b>http://h.test:{P}/b.html</b></a>\n"
                     " -- First found at depth 2 by "
                     "<a href=\"#{D}/h.test_{P}/index.html\"><b>http://h.test:{P}/</b></a>\n"
                     "<ol>\n{F}</ol>\n"));
    // Terminal lines end in \n\r, in that order, and give the local file with its whole path.
    EXPECT_NE(term().output.find(expand("Current URL: http://h.test:{P}/\n\rLocal File:  {D}/h.test_{P}/index.html\n\r")),
              std::string::npos)
        << term().output;
}

class CrawlFrameQuit : public CrawlFrame {
protected:
    // The q is the Quit key. With it the run below stops after one record although four are
    // queued.
    std::string keys() const override { return "q"; }
};

TEST_F(CrawlFrameQuit, QuitEndsTheRunAfterTheIterationInProgress)
{
    ASSERT_EQ(dispatchLink(expand("http://h.test:{P}/"), kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("b.html", kLinkHypertext), DispatchQueued);
    ASSERT_EQ(dispatchLink("i.gif", kLinkImage), DispatchQueued);
    ASSERT_EQ(dispatchLink("j.gif", kLinkImage), DispatchQueued);
    takeMaps();
    term().take();

    EXPECT_EQ(runCrawl(), 0);

    EXPECT_EQ(settings.keeprunning, 0);
    // Four records were queued and one was tried; the other three are discarded on quitting, not
    // left in their queues.
    EXPECT_TRUE(HypertextQueue.empty() && ImageQueue.empty() && MapQueue.empty());
    EXPECT_EQ(matches(term().output, "Current URL: ([^\n\r]*)"), std::vector<std::string>{expand("http://h.test:{P}/i.gif")});
    const Maps maps = takeMaps();
    EXPECT_EQ(matches(maps.remote, "<a name=\"[^\"]*\"><b>([^<]*)</b>"),
              std::vector<std::string>{expand("http://h.test:{P}/i.gif")});
    // The entry in progress is finished: its list holds the failure line and is closed.
    EXPECT_TRUE(maps.remote.ends_with(expand("<ol>\n{F}</ol>\n"))) << maps.remote;
}


// An unattended run: the starting URL of an "add" line goes through dispatch
// while the configuration is read, and the crawl loop takes it from there.
TEST(CrawlFromConfiguration, AnAddLineIsCrawledInAnUnattendedRun)
{
    // Declared first and so destroyed last: the directory and the refusing port outlast the
    // process that uses them.
    TempDir dir;
    const std::string mirror = dir.sub("mirror");
    const RefusingPort refusing;
    const int port = refusing.port();
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The add line comes last because it is dispatched as soon as it is read; the local path and
    // the pause have to be set by then.
    const std::string config = dir.write("run.cfg", "interactive false\n"
                                                    "user me@example.org\n"
                                                    "localpath " + mirror + "\n"
                                                    "sleep 0\n"
                                                    "add " + url + "\n");
    // The program runs as a process of its own, so this test's settings and queues do not reach
    // it. What it did is judged by its exit status, its output and the map file it leaves.
    PtyProcess run(sandboxedRun(dir, {config}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(), 0) << run.output();
    EXPECT_NE(run.output().find("Current URL: " + url), std::string::npos) << run.output();

    const std::string remote = dir.read("mirror/mapindex.html");
    EXPECT_NE(remote.find("<b>" + url + "</b></a>\n"), std::string::npos) << remote;
    EXPECT_NE(remote.find("<ol>\n"), std::string::npos) << remote;
    // The closing </ul> belongs to the map as a whole. The tests above, which call runCrawl
    // directly, see their maps end at the </ol> of the last entry.
    EXPECT_NE(remote.find("</ol>\n</ul>\n"), std::string::npos) << remote;
}

}  // namespace
