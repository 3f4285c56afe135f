// Redirections in whole crawls over the scripted server: with `redirects all`
// each one followed at the depth of the URL that redirected, that URL left
// as a page leading to its target's copy, loops and long chains cut; by
// default only a 302 followed and the others told with a hint.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "tables/keyed_table.h"
#include "unit/http/http_fixture.h"

namespace {

// A file that cannot be opened reads as an empty string. A search that must succeed then fails the
// test, but one that must find nothing would pass, so such checks stand beside a positive one on
// the same text.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// crawl starts. The directory must exist already.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The part must not be
// empty, or the loop would stay where it is.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

class CrawlRedirect : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        // Set after the base class has done its own set-up, so nothing done there can replace the
        // policy.
        settings.redirects = RedirectPolicy::All;
    }
    // A failed ASSERT returns from start() alone; the test that called it goes on. The map text
    // written by the dispatch is dropped, which leaves the crawl's own entries for the checks.
    void start(const std::string& path)
    {
        ASSERT_EQ(dispatchStartingUrl(url(path)), DispatchQueued);
        takeMaps();
    }
    // The local file of path on the scripted server's host.
    std::string local(const std::string& path) const
    {
        // The path brings its own leading slash; an empty path gives the directory of the host.
        return dir() + "/h.test_" + std::to_string(server.port()) + path;
    }
    // The body carries a link that no test scripts, so a body that was saved or scanned by mistake
    // shows up as "elsewhere" or as an extra request.
    std::string moved(int status, const std::string& to)
    {
        return ScriptedHttpServer::reply(status, {"Content-Type: text/html", "Location: " + url(to)},
                                         "<p>Moved Permanently <a href=\"/elsewhere.html\">here</a>");
    }
    std::string page(const std::string& body)
    {
        return ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, body);
    }
};

class EveryRedirection : public CrawlRedirect, public testing::WithParamInterface<int> {};

TEST_P(EveryRedirection, IsFollowedAtTheDepthOfTheUrlThatRedirectedWhichLeadsToTheTargetsCopy)
{
    const int status = GetParam();
    {
        // Depth 0 is the starting URL, depth 1 what it links to; depth 2 is
        // refused. The starting URL's twin stands at depth 0, so its link
        // is followed and the link found there is not.
        settings.restrictdepth = 2;
        server.on("/start.html", moved(status, "/twin.html"));
        server.on("/twin.html", page("<a href=\"page.html\">p</a>"));
        server.on("/page.html", page("<a href=\"deep.html\">d</a>"));
        start("/start.html");
        EXPECT_EQ(runCrawl(), 0);
        // The list fails in both directions. Were the twin counted one level deeper, page.html
        // would stand at depth 2 and be refused; were page.html not counted deeper than the twin,
        // deep.html would be asked for as well.
        EXPECT_EQ(server.targets(),
                  (std::vector<std::string>{"/robots.txt", "/start.html", "/twin.html", "/page.html"}));

        const Maps maps = takeMaps();
        EXPECT_NE(maps.remote.find("<BR>Document moved to: " + url("/twin.html") + "<BR>\n"), std::string::npos)
            << maps.remote;
        // The map counts from one where the depth limit counts from zero: depth 1 here is the
        // level of the starting URL.
        EXPECT_NE(maps.remote.find("<b>" + url("/twin.html") + "</b></a>\n -- First found at depth 1 by"),
                  std::string::npos)
            << maps.remote;
        // The body of the redirection is neither kept nor read for links.
        EXPECT_EQ(maps.remote.find("elsewhere"), std::string::npos) << maps.remote;

        const std::string left = readFile(local("/start.html"));
        // The refresh names the target's file relative to this one; both lie in the same
        // directory, so the bare name is enough.
        EXPECT_NE(left.find("<meta http-equiv=\"refresh\" content=\"0; url=twin.html\">"), std::string::npos) << left;
        EXPECT_NE(left.find("<a href=\"twin.html\">" + url("/twin.html") + "</a>"), std::string::npos) << left;
        EXPECT_EQ(left.find("Moved Permanently"), std::string::npos) << left;
        EXPECT_NE(readFile(local("/twin.html")).find("page.html"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, EveryRedirection, testing::Values(301, 302, 303, 307, 308));

TEST_F(CrawlRedirect, ALoopAndALongChainEndWithTheirMapLineAndTheLastPageLeadsToTheNetwork)
{
    struct Case {
        const char* name;
        int length;        // redirections from r0.html on, the last back to r0 when loop
        bool loop;
        int fetched;       // of r0.html, r1.html, ...
        const char* line;  // before the URL not followed
        int cutTo;         // the number of the page not followed
    };
    // The last two cases stand on either side of the limit, and both fetch eleven URLs, r0 to r10.
    // With eleven redirections r10 is one more, to r11, and is cut; with ten, r10 is the final
    // page and no line is written.
    const Case cases[] = {
        {"a to b and back", 2, true, 2, "Redirect loop", 0},
        {"to itself", 1, true, 1, "Redirect loop", 0},
        {"eleven in a row", 11, false, 11, "More than 10 redirects", 11},
        {"ten in a row", 10, false, 11, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the case, taken from its place in the array, goes into the paths:
        // /0r0.html, /1r0.html. The cases share one server and one set of tables, so a repeated
        // URL would not be new to the crawl.
        const std::string prefix = "/" + std::to_string(&c - cases) + "r";
        const auto path = [&](int n) { return prefix + std::to_string(n) + ".html"; };
        // In a loop the last redirection points back to number 0: with length 2, r0 leads to r1
        // and r1 to r0; with length 1, r0 leads to itself.
        for (int n = 0; n < c.length; ++n) server.on(path(n), moved(301, path(c.loop && n + 1 == c.length ? 0 : n + 1)));
        server.on(path(c.length), page("<p>the end"));
        // The server's list grows from case to case, so the comparison starts at what this case
        // added.
        const std::size_t before = server.targets().size();
        start(path(0));
        EXPECT_EQ(runCrawl(), 0);

        std::vector<std::string> expected;
        for (int n = 0; n < c.fetched; ++n) expected.push_back(path(n));
        const std::vector<std::string> all = server.targets();
        std::vector<std::string> targets(all.begin() + static_cast<long>(before), all.end());
        // The host's robots.txt, when it is asked for, comes ahead of the case's own URLs and is
        // not part of the chain.
        if (!targets.empty() && targets.front() == "/robots.txt") targets.erase(targets.begin());
        EXPECT_EQ(targets, expected);

        const Maps maps = takeMaps();
        if (c.line == nullptr) {
            EXPECT_EQ(maps.remote.find("Redirect loop"), std::string::npos) << maps.remote;
            EXPECT_EQ(maps.remote.find("More than"), std::string::npos) << maps.remote;
            continue;
        }
        const std::string cut = url(path(c.cutTo));
        // Exactly one line for the whole chain, and the same in both maps: a URL that was not
        // followed has no local path to show.
        EXPECT_EQ(count(maps.remote, "<br>" + std::string(c.line) + ": " + cut + "\n"), 1u) << maps.remote;
        EXPECT_EQ(count(maps.local, "<br>" + std::string(c.line) + ": " + cut + "\n"), 1u);
        EXPECT_NE(term().take().find("*** " + std::string(c.line) + ": " + cut), std::string::npos);
        // The page of the URL whose redirection was cut leads to the
        // network, not into the loop of local pages.
        const std::string last = readFile(local(path(c.fetched - 1)));
        // For the first case this is the file of r1, naming the full URL of r0; for eleven in a
        // row it is the file of r10, naming r11.
        EXPECT_NE(last.find("url=" + cut + "\""), std::string::npos) << last;
    }
}

TEST_F(CrawlRedirect, ANameThatIsNotHtmlIsGivenHtmlsAndTheLinksToItFollow)
{
    // The link's probe already hears the redirection, so the page linking
    // to it is written with the name the redirect page will have.
    server.on("/a.html", page("<a href=\"about\">about</a> <img src=\"pic.gif\">"));
    // The target's copy is about/index.html, so "about" is needed as a directory and cannot also
    // be the name of the redirect page beside it.
    server.on("/about", moved(301, "/about/"));
    server.on("/about/", page("<p>about us"));
    // This reply is labelled text/html although an image was asked for. The last check of the test
    // makes sure that the label does not turn the name into pic.gif.html.
    server.on("/pic.gif", moved(301, "/img/pic.gif"));
    server.on("/img/pic.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a"));
    start("/a.html");
    EXPECT_EQ(runCrawl(), 0);

    const std::string a = readFile(local("/a.html"));
    EXPECT_NE(a.find("<a href=\"about.html\">"), std::string::npos) << a;
    const std::string about = readFile(local("/about.html"));
    EXPECT_NE(about.find("url=about/index.html\""), std::string::npos) << about;
    // A moved image is fetched as an image, and its own name, which the
    // page shows it by, holds a copy of it: a browser follows no refresh
    // for an image.
    EXPECT_EQ(readFile(local("/img/pic.gif")), "GIF89a");
    EXPECT_NE(a.find("<img src=\"pic.gif\">"), std::string::npos) << a;
    EXPECT_EQ(readFile(local("/pic.gif")), "GIF89a");
    EXPECT_FALSE(std::ifstream(local("/pic.gif.html")).good());
}

TEST_F(CrawlRedirect, AMovedImageTakesACopyOfItsTargetSavedBeforeOrAfterIt)
{
    // One page meets the moved image before its target, the other after it.
    server.on("/a.html", page("<img src=\"old1.gif\"> <img src=\"new1.gif\"> <a href=\"b.html\">b</a>"));
    server.on("/b.html", page("<img src=\"new2.gif\"> <img src=\"old2.gif\">"));
    for (const char* n : {"1", "2"}) {
        server.on("/old" + std::string(n) + ".gif", moved(301, "/new" + std::string(n) + ".gif"));
        // The number is part of the bytes, so a copy taken from the wrong target would be noticed.
        server.on("/new" + std::string(n) + ".gif",
                  ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a " + std::string(n)));
    }
    start("/a.html");
    EXPECT_EQ(runCrawl(), 0);
    for (const char* n : {"1", "2"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(readFile(local("/new" + std::string(n) + ".gif")), "GIF89a " + std::string(n));
        EXPECT_EQ(readFile(local("/old" + std::string(n) + ".gif")), "GIF89a " + std::string(n));
        std::size_t asked = 0;
        // Adds one for each request that equals the target. The image is reached both by its own
        // link and through the redirection, yet is fetched once; the second file is a copy.
        for (const std::string& target : server.targets()) asked += target == "/new" + std::string(n) + ".gif";
        EXPECT_EQ(asked, 1u);
    }
}

TEST_F(CrawlRedirect, AnExistingCopyGivesWayOnlyToAPageThatLeadsToALocalCopy)
{
    struct Case {
        const char* name;
        bool targetDenied;
        bool replaced;
    };
    const Case cases[] = {
        {"the target is fetched", false, true},
        {"the target is refused", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(&c - cases);
        const std::string old = "/old" + n + ".html";
        const std::string target = "/new" + n + ".html";
        // On the first pass the crawl has not made the host's directory yet, and writeFile does
        // not create it; on the second pass the call changes nothing.
        std::filesystem::create_directories(local(""));
        writeFile(local(old), "<p>the copy of an earlier run");
        // The rule covers the target alone, so the old URL is still fetched and its redirection
        // still heard. It has to be in the table before the crawl meets the target.
        if (c.targetDenied) tableAdd(RestrictionList, url(target), url(target), Deny);
        server.on(old, moved(308, target));
        server.on(target, page("<p>new"));
        start(old);
        EXPECT_EQ(runCrawl(), 0);
        const std::string left = readFile(local(old));
        if (c.replaced) {
            EXPECT_NE(left.find("url=new" + n + ".html\""), std::string::npos) << left;
        } else {
            // With the target refused, a new page could lead only to the network, so the earlier
            // copy is kept byte for byte.
            EXPECT_EQ(left, "<p>the copy of an earlier run");
            EXPECT_NE(server.targets().back(), target);
        }
    }
}

TEST_F(CrawlRedirect, APageLeadingToARefusedTargetNamesItsUrlEscaped)
{
    // The query holds the characters that would break out of an attribute or start a tag if they
    // were written into the page as they are.
    const std::string target = url("/t.html?a=1&b=\"<x>\"");
    // The rule names the URL without its query and still refuses the longer one, as the list of
    // requests below shows.
    tableAdd(RestrictionList, url("/t.html"), url("/t.html"), Deny);
    server.on("/m.html", ScriptedHttpServer::reply(301, {"Location: " + target}, ""));
    start("/m.html");
    EXPECT_EQ(runCrawl(), 0);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/m.html"}));
    // The escaped form is expected in all three places: the refresh, the link and the link's text.
    // For example, & becomes &amp; and the quote becomes &quot;.
    const std::string escaped = url("/t.html?a=1&amp;b=&quot;&lt;x&gt;&quot;");
    const std::string left = readFile(local("/m.html"));
    EXPECT_NE(left.find("content=\"0; url=" + escaped + "\">"), std::string::npos) << left;
    EXPECT_NE(left.find("<a href=\"" + escaped + "\">" + escaped + "</a>"), std::string::npos) << left;
    EXPECT_EQ(left.find("<x>"), std::string::npos) << left;
}

class DefaultRedirects : public CrawlRedirect {
protected:
    void SetUp() override
    {
        CrawlRedirect::SetUp();
        // Has to follow the base's SetUp, which sets the policy to All.
        settings.redirects = RedirectPolicy::Only302;
    }
};

TEST_F(DefaultRedirects, ARedirectionThatIsNotA302IsToldWithItsTargetAndTheHint)
{
    for (const int status : {301, 303, 307, 308}) {
        SCOPED_TRACE(status);
        // The status is part of both paths, so each round uses URLs the crawl has not seen in the
        // rounds before.
        const std::string from = "/from" + std::to_string(status) + ".html";
        const std::string to = url("/to" + std::to_string(status) + ".html");
        server.on(from, ScriptedHttpServer::reply(status, {"Content-Type: text/html", "Location: " + to}, "moved"));
        start(from);
        term().take();
        EXPECT_EQ(runCrawl(), 0);
        // The last request is the redirecting URL itself, so its target was not asked for.
        EXPECT_EQ(server.targets().back(), from);
        // For 301 the hint begins "301 not followed (redirects 302): ", then come the target's URL
        // and the setting that would follow it. The terminal and both maps carry the same words,
        // with different lead-ins.
        const std::string hint = std::to_string(status) + " not followed (redirects 302): " + to +
                                 "; `redirects all` follows it";
        EXPECT_NE(term().take().find("  " + hint), std::string::npos);
        const Maps maps = takeMaps();
        EXPECT_EQ(count(maps.remote, "<br>" + hint + "\n"), 1u) << maps.remote;
        EXPECT_EQ(count(maps.local, "<br>" + hint + "\n"), 1u) << maps.local;
    }
}

TEST_F(DefaultRedirects, A302IsFollowedOneLevelDeeperAndItsBodyKeptAsBefore)
{
    server.on("/a.html", ScriptedHttpServer::reply(302, {"Content-Type: text/html", "Location: " + url("/b.html")},
                                                   "<p>found"));
    server.on("/b.html", page("<p>b"));
    start("/a.html");
    term().take();
    EXPECT_EQ(runCrawl(), 0);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/a.html", "/b.html"}));
    const Maps maps = takeMaps();
    EXPECT_EQ(maps.remote.find("not followed"), std::string::npos);
    // Depth 2, where `redirects all` gives depth 1 for the target of a starting URL: here the
    // target counts as a link found on the page.
    EXPECT_NE(maps.remote.find(" -- First found at depth 2 by"), std::string::npos) << maps.remote;
    // The file holds the reply's body and nothing else, with no refresh page put in its place.
    EXPECT_EQ(readFile(local("/a.html")), "<p>found");
}

}  // namespace
