/*
 * Puts the crawl limits through tables of cases: host, path, depth and rule list, first through a
 * predicate for each and then through isRestricted, which joins them. The limits are global state,
 * so a test writes settings or RestrictionList before it asks, and a loop sets again whatever its
 * rows vary. The host and path checks also take the current document, where null stands for the
 * time before the crawl.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "restrict/limits.h"
#include "support/records.h"
#include "support/state.h"
#include "tables/keyed_table.h"

namespace {

UrlRecordPtr document(const std::string& server, const std::string& path = "/")
{
    auto r = std::make_unique<UrlRecord>();
    setUrlField(r->Service, "http:");
    setUrlField(r->Server, server);
    setUrlField(r->OldPath, path);
    return r;
}

class LimitsTest : public CleanState {};

TEST_F(LimitsTest, HostLimit)
{
    struct Case {
        const char* limit;
        const char* current;  // Server of the current document, or null before the crawl
        const char* host;
        bool restricted;
    };
    const Case cases[] = {
        // No limit before the crawl starts, or when it is "none".
        {"", "a.test", "b.test", false},
        {"None", nullptr, "b.test", false},
        // A domain suffix: only names inside the domain, case ignored.
        {".d.test", nullptr, "a.d.test", false},
        {".d.test", nullptr, "A.D.TEST", false},
        {".d.test", nullptr, "d.test", true},
        {".d.test", nullptr, "ad.test", true},
        {".d.test", "x.other", "a.d.test", false},
        // A named host means the current document's host once there is one.
        {"a.test", "a.test", "A.test", false},
        {"named.test", "a.test", "a.test", false},
        {"named.test", "a.test", "named.test", true},
        {"named.test", "a.test", "b.test", true},
        {"named.test", nullptr, "named.test", false},
        {"named.test", nullptr, "a.test", true},
    };
    for (const Case& c : cases) {
        settings.restrictedhost = c.limit;
        // The loop body owns the record and lends it as a raw pointer for the one call; a null
        // server in the row becomes a null current document.
        const UrlRecordPtr current = c.current ? document(c.current) : nullptr;
        EXPECT_EQ(isHostRestricted(c.host, current.get()), c.restricted)
            << "limit '" << c.limit << "' current " << (c.current ? c.current : "none") << " host "
            << c.host;
    }
}

TEST_F(LimitsTest, PathLimitHoldsOnlyOnTheRestrictedHost)
{
    struct Case {
        const char* restrictedhost;
        const char* restrictpath;
        const char* current;
        const char* path;
        bool restricted;
    };
    // Host names compare without regard to case, paths with it: "A.TEST" is still the restricted
    // host, while "/Docs/a.html" falls outside "/docs/". The limit is a prefix with its closing
    // slash, so "/docsx.html" fails at the sixth character.
    const Case cases[] = {
        {"a.test", "/docs/", "a.test", "/docs/a.html", false},
        {"a.test", "/docs/", "a.test", "/Docs/a.html", true},
        {"a.test", "/docs/", "a.test", "/docsx.html", true},
        {"a.test", "/docs/", "a.test", "/doc", true},
        {"a.test", "/docs/", "A.TEST", "/x.html", true},
        {"a.test", "/docs/", nullptr, "/x.html", true},  // before the crawl: the limit applies
        {".d.test", "/docs/", "b.d.test", "/x.html", false},
        {"a.test", "/docs/", "b.test", "/x.html", false},
        {"a.test", "yes", "a.test", "/x.html", false},  // not yet a path: no limit
        {"a.test", "", "a.test", "/x.html", false},
    };
    for (const Case& c : cases) {
        settings.restrictedhost = c.restrictedhost;
        settings.restrictpath = c.restrictpath;
        const UrlRecordPtr current = c.current ? document(c.current) : nullptr;
        EXPECT_EQ(isPathRestricted(c.path, current.get()), c.restricted)
            << c.restrictedhost << " " << c.restrictpath << " on " << (c.current ? c.current : "none")
            << ": " << c.path;
    }
}

TEST_F(LimitsTest, DepthLimit)
{
    struct Case {
        int limit, depth;
        bool restricted;
    };
    // A limit above 0 is the first depth refused: with 2, depths 0 and 1 pass and 2 and 3 do not.
    // Zero and negative limits refuse nothing.
    const Case cases[] = {
        {0, 0, false}, {0, 50, false}, {-1, 3, false}, {1, 0, false},
        {1, 1, true},  {2, 0, false},  {2, 1, false},  {2, 2, true},  {2, 3, true},
    };
    for (const Case& c : cases) {
        settings.restrictdepth = c.limit;
        EXPECT_EQ(isDepthRestricted(c.depth), c.restricted) << c.limit << " " << c.depth;
    }
}

TEST_F(LimitsTest, ListVerdictAndItsPlaceAfterTheOtherLimits)
{
    // The first two rules nest, so "/a/pub/x.html" matches both and the longer Allow decides. Deny
    // and Forbid both count as restricted.
    tableAdd(RestrictionList, "http://s.test/a/", "http://s.test/a/", Deny);
    tableAdd(RestrictionList, "http://s.test/a/pub/", "http://s.test/a/pub/", Allow);
    tableAdd(RestrictionList, "http://s.test/f/", "http://s.test/f/", Forbid);
    // Lifts the depth limit, so that in the loop isRestricted has to agree with the list's own
    // verdict.
    settings.restrictdepth = 0;

    struct Case {
        const char* path;
        bool restricted;
    };
    const Case cases[] = {
        {"/a/abc.html", true}, {"/a/pub/x.html", false}, {"/f/x", true}, {"/b.html", false},
    };
    for (const Case& c : cases) {
        auto r = document("s.test", c.path);
        EXPECT_EQ(isListRestricted(*r), c.restricted) << c.path;
        EXPECT_EQ(isRestricted(*r, nullptr), c.restricted) << c.path;
    }

    // An Allow rule lifts only the list: the depth and host limits still hold.
    auto allowed = document("s.test", "/a/pub/x.html");
    // Each limit is tried alone: depth 3 under a limit of 2, then a domain that s.test is not in,
    // then a path prefix that "/a/pub/x.html" lacks. The one before is lifted first, or it could
    // be the cause of the refusal.
    allowed->Depth = 3;
    settings.restrictdepth = 2;
    EXPECT_TRUE(isRestricted(*allowed, nullptr));
    settings.restrictdepth = 0;
    settings.restrictedhost = ".other.test";
    EXPECT_TRUE(isRestricted(*allowed, nullptr));
    settings.restrictedhost = "";
    settings.restrictpath = "/b/";
    EXPECT_TRUE(isRestricted(*allowed, nullptr));  // before the crawl: the path limit applies
}

TEST_F(LimitsTest, NoAllowRuleUndercutsAServersForbidRule)
{
    // A configured allow line read before the server's robots.txt, and a
    // pattern, both sort ahead of the Forbid rule as more specific.
    tableAdd(RestrictionList, "http://s.test/secret/a", "http://s.test/secret/a", Allow);
    tableAdd(RestrictionList, "*.html", "*.html", Allow);
    tableAdd(RestrictionList, "http://s.test/secret/", "http://s.test/secret/", Forbid);
    settings.restrictdepth = 0;
    // All three rules match this URL, and the Allow for "/secret/a" is longer than the Forbid for
    // "/secret/", yet Forbid decides.
    EXPECT_TRUE(isListRestricted(*document("s.test", "/secret/a.html")));
    // Only the Forbid rule matches here, and it does so although the path is in capitals: rules
    // ignore letter case.
    EXPECT_TRUE(isListRestricted(*document("s.test", "/SECRET/b.gif")));
    // Outside "/secret/" the "*.html" pattern is the only match, so the Forbid rule does not reach
    // beyond its own prefix.
    EXPECT_FALSE(isListRestricted(*document("s.test", "/public/c.html")));
}

}  // namespace
