#include "restrict/crawl_start.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "unit/crawl/map_fixture.h"

namespace {

// The crawl start as the run sequence reaches it: the first starting URL is
// queued, no host limit is in force yet, the answers are still as given.
class CrawlStartTest : public MapFixture {
protected:
    void start(const std::string& firstUrl)
    {
        // The queue must be empty so that front() below is the record of firstUrl, and the host
        // limit of the case before must not keep that URL out.
        clearLinkQueues();
        settings.restrictedhost.clear();
        ASSERT_EQ(dispatchLink(firstUrl, kLinkHypertext), DispatchQueued);
        takeMaps();
        finaliseRestrictions(HypertextQueue.front());
    }
};

TEST_F(CrawlStartTest, HostAnswerBecomesTheHostLimit)
{
    struct Case {
        const char* answer;
        const char* limit;
        const char* answerAfter;
    };
    // The yes and no words count in any letter case. A yes takes the host of the first URL,
    // lower-cased, and is itself rewritten as "yes"; a no gives the limit "none" and keeps its
    // spelling. Any other answer here becomes the limit as it stands, and the answer turns into
    // "yes".
    const Case cases[] = {
        {"YES", "h.test", "yes"},
        {"y", "h.test", "yes"},
        {"No", "none", "No"},
        {"n", "none", "n"},
        {".d.test", ".d.test", "yes"},
        {"h2.test", "h2.test", "yes"},
        // Not one of the four words: a host name, whatever it looks like.
        {"yeah", "yeah", "yes"},
        {"none", "none", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        settings.restricthost = c.answer;
        start("http://H.test/a/b/c.html");
        EXPECT_EQ(settings.restrictedhost.str(), c.limit);
        EXPECT_EQ(settings.restricthost.str(), c.answerAfter);
    }
}

TEST_F(CrawlStartTest, PathAnswerBecomesThePathLimit)
{
    struct Case {
        const char* answer;
        const char* firstUrl;
        const char* limit;
    };
    // A yes keeps the path of the first URL up to and including its last slash, so "/a/b/c.html"
    // gives "/a/b/"; a URL with no path gives "/". An answer that is a path already is kept,
    // whatever the first URL is.
    const Case cases[] = {
        {"yes", "http://h.test/a/b/c.html", "/a/b/"},
        {"Y", "http://h.test/a/b/", "/a/b/"},
        {"yes", "http://h.test/", "/"},
        {"yes", "http://h.test", "/"},
        {"no", "http://h.test/a/b/c.html", "/"},
        {"Nope", "http://h.test/a/b/c.html", "/"},
        {"/docs/", "http://h.test/docs/a/c.html", "/docs/"},
        // Neither a word nor a path: no path limit, as given.
        {"x", "http://h.test/a/b/c.html", "x"},
        {"", "http://h.test/a/b/c.html", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.firstUrl);
        settings.restrictpath = c.answer;
        start(c.firstUrl);
        EXPECT_EQ(settings.restrictpath.str(), c.limit);
    }
}

TEST_F(CrawlStartTest, AnotherClientNameGivesTheRestrictionNameAndAMapLine)
{
    struct Case {
        std::string spoof;
        const char* name;
    };
    // The restriction name ends before the first slash, backslash, space or tab, so "Agent-1.0
    // (x)" gives "Agent-1.0". A client name that starts with one of these gives an empty name.
    const Case cases[] = {
        {"Browser/3.0 (compatible)", "Browser"},
        {"Agent\\X", "Agent"},
        {"Agent-1.0 (x)", "Agent-1.0"},
        {"Tab\tName", "Tab"},
        {"Plain", "Plain"},
        {"/3.0", ""},
        {" Lead", ""},
        // Not the program's own identity: the comparison is exact.
        {"quillmere/1.810", "quillmere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spoof);
        settings.spoof = c.spoof;
        start("http://h.test/");
        EXPECT_EQ(settings.restrictionname, c.name);
        EXPECT_EQ(settings.restrictionnamelength, static_cast<int>(std::string(c.name).size()));
        // The map line quotes the client name in full and the restriction name as cut.
        const std::string line = "<BR>Spoofing under the client name \"" + c.spoof + "\" with restriction name \"" +
                                 c.name + "\"<BR>\n";
        const Maps maps = takeMaps();
        EXPECT_EQ(maps.local, line);
        EXPECT_EQ(maps.remote, line);
    }
}

TEST_F(CrawlStartTest, TheProgramsOwnIdentityGivesNoRestrictionName)
{
    settings.spoof = settings.programid;
    // Old values are put in place first, so that passing proves they were cleared and not merely
    // never set.
    settings.restrictionname = "stale";
    settings.restrictionnamelength = 5;
    start("http://h.test/");
    EXPECT_EQ(settings.restrictionname, "");
    EXPECT_EQ(settings.restrictionnamelength, 0);
    const Maps maps = takeMaps();
    EXPECT_EQ(maps.local, "");
    EXPECT_EQ(maps.remote, "");
}

}  // namespace
