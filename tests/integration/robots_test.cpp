// robots.txt as the crawl meets it: each file served by the scripted server
// to a starting URL's dispatch, and the rules, map lines and Warning boxes
// it leaves; the hosts that are asked for it before their first URL is
// queued; and rules that hold for https: URLs as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "http/credentials.h"
#include "tables/keyed_table.h"
#include "unit/http/http_fixture.h"

namespace {

// The tests count Warning boxes by searching the screen output for this sentence, so it has to
// match the program's wording exactly.
const std::string kForbidden = "Server explicitly forbids this software.";

// The defaulted comparison covers both path and code, so whole lists can be compared at once, and
// a rule with the right path but the wrong kind still fails.
struct Rule {
    std::string path;  // after "http://<host>:<port>"
    int code;
    bool operator==(const Rule&) const = default;
};

class RobotsTest : public HttpFixture {
protected:
    // The rules of the list for host:port, each http: rule with its https:
    // twin folded into one Rule; a twin missing or unlike is kept apart so
    // that the comparison shows it.
    std::vector<Rule> rulesFor(const std::string& host, int port) const
    {
        const std::string http = "http://" + host + ":" + std::to_string(port);
        const std::string https = "https://" + host + ":" + std::to_string(port);
        std::vector<Rule> httpRules, httpsRules;
        std::string key;
        int code = 0;
        // The table is walked by index until an index has no entry.
        for (long i = 0; tableEntryAt(RestrictionList, i, &key, nullptr, &code); ++i) {
            if (key.starts_with(http)) httpRules.push_back({key.substr(http.size()), code});
            if (key.starts_with(https)) httpsRules.push_back({key.substr(https.size()), code});
        }
        // Both lists are put in path order, so neither the comparison below nor the callers depend
        // on the table's own order. Expected rules must therefore be written sorted: a file naming
        // /private and then /noslash is expected as /noslash, /private.
        auto byPath = [](const Rule& a, const Rule& b) { return a.path < b.path; };
        std::sort(httpRules.begin(), httpRules.end(), byPath);
        std::sort(httpsRules.begin(), httpsRules.end(), byPath);
        // The marker has no leading slash, so it equals no rule a test expects. With /a held for
        // http: alone, the result is two entries where one was expected, and the failure message
        // tells why.
        if (httpRules != httpsRules) httpRules.push_back({"(https rules differ)", 0});
        return httpRules;
    }

    // The robots.txt lines of a map, without the host part of their URLs.
    static std::vector<std::string> robotsLines(const std::string& map, const std::string& prefix)
    {
        std::vector<std::string> lines;
        const std::string mark = "<BR>robots.txt restriction: ";
        for (std::size_t at = 0; (at = map.find(mark, at)) != std::string::npos;) {
            const std::size_t end = map.find('\n', at);
            std::string line = map.substr(at + mark.size(), end - at - mark.size());
            if (const std::size_t host = line.find(prefix); host != std::string::npos) line.erase(host, prefix.size());
            lines.push_back(line);
            // The search resumes at the newline. If the last line had none, end would be npos, the
            // text would run to the end of the map and the next find would stop the loop.
            at = end;
        }
        return lines;
    }

    // Counts occurrences that do not overlap. The part must not be empty, or the position would
    // never advance.
    static std::size_t count(const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }
};

TEST_F(RobotsTest, EachFileYieldsItsRulesMapLinesAndWarnings)
{
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    // The defaults describe the usual outcome: no box, the starting URL queued, exclusion on and
    // no other restriction name. A case spells out only what differs.
    struct Case {
        const char* name;
        std::string reply;
        // In path order, as rulesFor returns them.
        std::vector<Rule> rules;
        std::vector<std::string> mapLines;  // word, then the path
        int warnings = 0;
        DispatchResult start = DispatchQueued;  // the starting URL /index.html
        int exclusion = 1;
        const char* restrictionName = "";
    };
    // A record for all robots gives Deny and the map word "Disallow"; one chosen by name gives
    // Forbid and the word "Forbid". In the case beneath a Forbid rule, "/" becomes the only rule,
    // while /a and /b add a map line and a box each: one rule, three lines, two boxes.
    const Case cases[] = {
        {"the record for all robots", ok + "User-agent: *\r\nDisallow: /cgi-bin\r\n", {{"/cgi-bin", Deny}},
         {"Disallow /cgi-bin"}},
        {"that record with exclusion off", ok + "User-agent: *\r\nDisallow: /cgi-bin\r\n", {}, {}, 0, DispatchQueued, 0},
        {"the token in any case, chosen wherever it stands",
         ok + "User-agent: *\nDisallow: /star\n\nUser-agent: QUILLMERE\nDisallow: /ours\n", {{"/ours", Forbid}},
         {"Forbid /ours"}},
        {"a letter after the token names another robot",
         ok + "User-agent: quillmerebot\nDisallow: /bot\n\nUser-agent: *\nDisallow: /all\n", {{"/all", Deny}},
         {"Disallow /all"}},
        {"neither letters nor digits around the token", ok + "User-agent: x-quillmere/1.0\nDisallow: /x\n",
         {{"/x", Forbid}}, {"Forbid /x"}},
        {"comments stay on agent lines", ok + "User-agent: other # not for quillmere\nDisallow: /c\n",
         {{"/c", Forbid}}, {"Forbid /c"}},
        {"an empty Disallow is a rule: the next record is another robot's",
         ok + "User-agent: *\nDisallow:\n\nUser-agent: other\nDisallow: /\n", {}, {}},
        {"comments cut, a slash added", ok + "User-agent: *\nDisallow: /private # keep out\nDisallow: noslash\n",
         {{"/noslash", Deny}, {"/private", Deny}}, {"Disallow /private", "Disallow /noslash"}},
        {"beneath a Forbid rule each further line is refused with a box",
         ok + "User-agent: quillmere\nDisallow: /\nDisallow: /a\nDisallow: /b\n", {{"/", Forbid}},
         {"Forbid /", "Forbid /a", "Forbid /b"}, 2, DispatchRefused},
        {"an answer other than 200", ScriptedHttpServer::reply(404, {}, "User-agent: *\nDisallow: /\n"), {}, {}},
        {"other fields and comment lines are passed over",
         ok + "User-agent: quillmere\nAllow: /pub\nCrawl-delay: 10\nSitemap: http://s/map.xml\n# note\nDisallow: /x\n"
              "Disallow: /y\n",
         {{"/x", Forbid}, {"/y", Forbid}}, {"Forbid /x", "Forbid /y"}},
        {"agent lines at the head belong to the record, the next after its rules ends it",
         ok + "User-agent: quillmere\nUser-agent: other\nDisallow: /a\nUser-agent: *\nDisallow: /b\n",
         {{"/a", Forbid}}, {"Forbid /a"}},
        {"the restriction name of a spoofed client",
         ok + "User-agent: *\nDisallow: /all\n\nUser-agent: Mozilla/4.0\nDisallow: /m\n", {{"/m", Forbid}},
         {"Forbid /m"}, 0, DispatchQueued, 1, "mozilla"},
        {"a long line is one line", ok + "User-agent: *\nDisallow: /" + std::string(300, 'l') + "\n",
         {{"/" + std::string(300, 'l'), Deny}}, {"Disallow /" + std::string(300, 'l')}},
    };
    // Nothing is stored: robots.txt is still asked for with a real GET.
    settings.setLocalpath("");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts with no requests, which lets the check below demand
        // exactly one.
        ScriptedHttpServer site;
        site.on("/robots.txt", CannedReply{c.reply});
        // Rules of earlier cases stay in the table. A new host name, r1.test, r2.test and so on,
        // makes the program ask for robots.txt again and keeps the old rules out of the
        // comparison.
        const std::string host = "r" + std::to_string(++number) + ".test";
        settings.exclusion = c.exclusion;
        settings.restrictionname = c.restrictionName;
        // The length is a setting of its own and must be set along with the name.
        settings.restrictionnamelength = static_cast<std::int32_t>(settings.restrictionname.size());
        // The link queued by the previous case, its map lines and its screen output are dropped,
        // so that what is checked below comes from this case alone.
        clearLinkQueues();
        takeMaps();
        term().take();

        const std::string origin = "http://" + host + ":" + std::to_string(site.port());
        EXPECT_EQ(dispatchLink(origin + "/index.html", kLinkHypertext), c.start);

        EXPECT_EQ(rulesFor(host, site.port()), c.rules);
        const Maps maps = takeMaps();
        EXPECT_EQ(robotsLines(maps.local, origin), c.mapLines);
        EXPECT_EQ(robotsLines(maps.remote, origin), c.mapLines);
        EXPECT_EQ(count(term().take(), kForbidden), static_cast<std::size_t>(c.warnings));
        // Checked even with exclusion off: the file is fetched then too, though it yields no
        // rules. This is an ASSERT because the next line reads the first request.
        ASSERT_EQ(site.requests().size(), 1u);
        EXPECT_TRUE(site.requests()[0].starts_with("GET /robots.txt HTTP/1.0\r\n")) << site.requests()[0];
    }
}

TEST_F(RobotsTest, AChallengeForRobotsTxtIsNotAnsweredAndChangesNoCredentials)
{
    // The quotes belong to the key, as in the realm the server sends below. Credentials for that
    // very realm are thus at hand, and the test shows they are not used.
    tableAdd(RealmTable, "\"Robots\"", "YWxpY2U6czNjcmV0", 2);
    noteStartingServer("h.test", server.port());
    server.on("/robots.txt", ScriptedHttpServer::reply(401, {"WWW-Authenticate: Basic realm=\"Robots\""},
                                                       "User-agent: *\nDisallow: /\n"));
    EXPECT_EQ(dispatchLink(url("/index.html"), kLinkHypertext), DispatchQueued);
    // The body of the 401 would forbid the whole host. An empty list shows that it was not read as
    // rules.
    EXPECT_EQ(tableSize(RestrictionList), 0u);
    // A single request means that there was no second try after the challenge.
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/robots.txt"});
    EXPECT_EQ(server.requests()[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(term().output.find("Password required"), std::string::npos) << term().output;
    EXPECT_EQ(tableSize(RealmTable), 1u);
    EXPECT_EQ(*tableText(RealmTable, "\"Robots\""), "YWxpY2U6czNjcmV0");
}

TEST_F(RobotsTest, AHostMetBeyondTheLimitsIsAskedBeforeItsFirstUrlIsQueued)
{
    struct Case {
        const char* name;
        std::int32_t restrictdepth;
        const char* restrictedhost;
    };
    const Case cases[] = {
        {"an image of a host outside the host limit", 0, "h.test"},
        {"an image in a document at the depth limit", 1, ""},
    };
    server.on("/page.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>"));
    // The page is queued before the loop sets any limits.
    ASSERT_EQ(dispatchLink(url("/page.html"), kLinkHypertext), DispatchQueued);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer images;
        images.on("/robots.txt", ScriptedHttpServer::reply(200, {}, "User-agent: *\nDisallow: /secret\n"));
        const std::string origin = "http://i" + std::to_string(++number) + ".test:" + std::to_string(images.port());
        // Both limits are set in every case, so the host limit of the first is lifted again for
        // the second.
        settings.restrictdepth = c.restrictdepth;
        settings.restrictedhost = c.restrictedhost;

        // The order matters: the host's very first URL is one its file disallows, so it can be
        // refused only if the file was read before the decision.
        EXPECT_EQ(dispatchLink(origin + "/secret/a.gif", kLinkImage), DispatchRefused);
        // The limits do not stop this image, which shows that the refusal above came from the
        // rule.
        EXPECT_EQ(dispatchLink(origin + "/open.gif", kLinkImage), DispatchQueued);
        // One request serves both images.
        EXPECT_EQ(images.targets(), std::vector<std::string>{"/robots.txt"});
    }
}

TEST_F(RobotsTest, RulesHoldForTheHostsHttpsUrls)
{
    server.on("/robots.txt", ScriptedHttpServer::reply(200, {}, "User-agent: *\nDisallow: /cgi-bin\n"));
    // Starting at the slashes, this part can follow either scheme, so the URLs below differ in
    // scheme but not in host or port.
    const std::string hostPart = "//h.test:" + std::to_string(server.port());
    // The host's file is read for the first URL met, here over plain HTTP.
    EXPECT_EQ(dispatchLink("http:" + hostPart + "/cgi-bin/q", kLinkHypertext), DispatchRefused);
    EXPECT_EQ(dispatchLink("https:" + hostPart + "/cgi-bin/q", kLinkHypertext), DispatchRefused);
    // Another path on the same https: host is still queued, so the refusal above is due to the
    // rule and not to the scheme.
    EXPECT_EQ(dispatchLink("https:" + hostPart + "/index.html", kLinkHypertext), DispatchQueued);
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/robots.txt"});
}

}  // namespace
