// robots.txt text into rules: which record is chosen for which agents, which
// of its lines become rules, and how over-long lines are read.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "restrict/robots.h"
#include "support/state.h"
#include "tables/keyed_table.h"
#include "url/url_parser.h"

// Shown by a failing comparison.
void PrintTo(const RobotsRules& rules, std::ostream* out)
{
    *out << "code " << rules.code << ":";
    for (const std::string& path : rules.disallowed) *out << " [" << path.substr(0, 40) << "]";
}

namespace {

using namespace std::string_view_literals;

// length bytes of "x", then tail and a line feed.
std::string longLine(std::size_t length, std::string_view tail)
{
    return std::string(length, 'x') + std::string(tail) + "\n";
}

TEST(RobotsRules, TextAndAgentsGiveTheChosenRecordsRules)
{
    const RobotsAgents none;
    RobotsAgents spoofed;
    spoofed.restrictionName = "Mozilla";
    RobotsAgents all;
    all.allRobots = true;
    struct Case {
        const char* name;
        std::string text;
        RobotsAgents agents;
        RobotsRules rules;
    };
    const std::vector<Case> cases = {
        {"own record wins over an earlier one for all",
         "User-agent: *\nDisallow: /all\n\nUser-agent: quillmere\nDisallow: /own\n", all, {Forbid, {"/own"}}},
        {"all robots only with exclusion", "User-agent: *\nDisallow: /all\n", none, {}},
        {"all robots give Deny rules", "User-agent: *\nDisallow: /all\n", all, {Deny, {"/all"}}},
        {"spoofed name before all robots", "User-agent: *\nDisallow: /all\nUser-agent: mozilla/5.0\nDisallow: /m\n",
         spoofed, {Forbid, {"/m"}}},
        {"a name touched by a letter is another", "User-agent: quillmerebot\nDisallow: /a\n", none, {}},
        {"a name beside a slash or in a comment counts",
         "User-agent: other # quillmere\nDisallow: /a\n", none, {Forbid, {"/a"}}},
        {"case and blanks around the field are free", "  USER-AGENT :  QuillMere\n  disallow :  /x  \n", none,
         {Forbid, {"/x"}}},
        {"head agent lines share the record, a later one ends it",
         "User-agent: a\nUser-agent: quillmere\nUser-agent: b\nDisallow: /1\nAllow: /2\nUser-agent: c\nDisallow: /3\n",
         none, {Forbid, {"/1"}}},
        {"empty Disallow, comments and other fields pass over",
         "User-agent: quillmere\r\nDisallow:\r\n# Disallow: /c\r\nCrawl-delay: 5\r\nDisallow: /d # why\r\n"
         "Sitemap: /s\r\nDisallow: e\r\n",
         none, {Forbid, {"/d", "e"}}},
        {"blank lines do not end a record", "User-agent: quillmere\n\n\nDisallow: /late\n", none, {Forbid, {"/late"}}},
        {"no record for us", "User-agent: other\nDisallow: /\n", all, {}},
        {"the rest of a long line is no line of its own",
         "User-agent: quillmere\n" + longLine(8192, "Disallow: /dropped") + longLine(8192, "\nDisallow: /next") +
             "Disallow: /after\n",
         none, {Forbid, {"/next", "/after"}}},
        {"a line just under the limit is whole",
         "User-agent: quillmere\nDisallow: /" + std::string(8180, 'p') + "\n", none,
         {Forbid, {"/" + std::string(8180, 'p')}}},
        {"a last line without a line feed", "User-agent: quillmere\nDisallow: /end", none, {Forbid, {"/end"}}},
        {"NUL bytes are text", std::string("User-agent: quillmere\nDisallow: /a\0b\n"sv), none,
         {Forbid, {std::string("/a\0b", 4)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseRobots(c.text, c.agents), c.rules);
    }
}

// Each host known to the host table goes to the fetcher once a run, and no
// other host at all: an unresolved or unknown one, none, or one whose name
// did not fit its field.
using RobotsOnce = CleanState;

TEST_F(RobotsOnce, EachKnownHostGoesToTheFetcherOnceARun)
{
    std::vector<std::string> asked;
    setRobotsFetcher([&asked](const UrlRecord& record) { asked.push_back(record.Server.str()); });
    setHostClassifier(nullptr);  // the records name their hosts as written
    tableAdd(HostTable, "known.test", "known.test", HostKnown);
    tableAdd(HostTable, "other.test", "other.test", HostKnown);
    tableAdd(HostTable, "unresolved.test", "unresolved.test", HostUnresolved);
    const auto read = [](const std::string& url) {
        UrlRecordPtr record = newUrlRecord(url, nullptr);
        ASSERT_TRUE(record);
        readRobotsOnce(*record);
    };
    read("http://known.test/a.html");
    read("http://KNOWN.test:8080/b.html");
    read("http://unresolved.test/");
    read("http://never.met.test/");
    read("mailto:someone");
    read("http://" + std::string(70, 'l') + ".test/");
    read("http://other.test/");
    EXPECT_EQ(asked, (std::vector<std::string>{"known.test", "other.test"}));

    resetRobots();
    read("http://known.test/again.html");
    EXPECT_EQ(asked.back(), "known.test");
    EXPECT_EQ(asked.size(), 3u);
}

// The rules of a host's file hold for its URLs of both schemes: on the port
// the file was read on, and from a scheme's own port to the other scheme's
// own port, so that http://host/ and https://host/ share them.
using RobotsRuleUrls = CleanState;

TEST_F(RobotsRuleUrls, ARuleHoldsForBothSchemesOnThePortsThatServeOneSite)
{
    setHostClassifier(nullptr);
    struct Case {
        const char* readFrom;
        std::vector<std::string> refused;
        std::vector<std::string> notRefused;
    };
    const std::vector<Case> cases = {
        {"http://h.test/robots.txt", {"http://h.test/p/x", "https://h.test/p/x"}, {"https://h.test:80/p/y"}},
        {"https://h.test/robots.txt", {"https://h.test/p/x", "http://h.test/p/x"}, {"http://h.test:443/p/y"}},
        {"http://h.test:8080/robots.txt", {"http://h.test:8080/p/x", "https://h.test:8080/p/x"},
         {"http://h.test/p/y", "https://h.test/p/y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readFrom);
        tableClear(RestrictionList);
        UrlRecordPtr robots = newUrlRecord(c.readFrom, nullptr);
        ASSERT_TRUE(robots);
        applyRobotsRules(*robots, RobotsRules{Deny, {"/p"}});
        for (const std::string& url : c.refused)
            EXPECT_EQ(tableLookup(RestrictionList, url, false, nullptr), Deny) << url;
        for (const std::string& url : c.notRefused)
            EXPECT_NE(tableLookup(RestrictionList, url, false, nullptr), Deny) << url;
    }
}

}  // namespace
