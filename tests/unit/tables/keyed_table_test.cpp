/*
 * Checks the numbered tables through the functions that add, remove, find, look up and list their
 * entries. A table reads as one list with the greater key first, and a find returns the first
 * entry in that order that matches, so insertion order and find results are tested together. What
 * counts as a match depends on the table: a prefix or "*" pattern for rules, exact text for
 * realms, any letter case for hosts. The earlier tests use small cases worked out by hand. The
 * last two drive the tables with random changes and compare them with plain vectors searched from
 * the front. The tables outlive a single call, so loops that reuse one clear it first.
 */
#include "tables/keyed_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/fake_terminal.h"
#include "support/state.h"

namespace {

class KeyedTableTest : public CleanState {};

// Searched for as a part of the terminal output: its presence shows that a change was refused, its
// absence that the change went through without that warning.
const std::string kForbidden = "Server explicitly forbids this software.";

// Reads the list from its head by rising index and relies on tableEntryAt returning false one past
// the last entry to end the loop. Duplicate keys appear once for each entry.
std::vector<std::string> keysOf(int table)
{
    std::vector<std::string> keys;
    std::string key;
    for (long i = 0; tableEntryAt(table, i, &key, nullptr, nullptr); ++i) keys.push_back(key);
    return keys;
}

// Turns a find into plain text so that a case table can state its expectation as a string.
// "(none)" stands for a null result, so no test key may be spelled that way.
std::string foundKey(int table, const std::string& text, bool byAlias = false, bool ignoringCase = false)
{
    const TableEntry* e = ignoringCase ? tableFindIgnoringCase(table, text, byAlias) : tableFind(table, text, byAlias);
    return e ? std::string(e->key()) : "(none)";
}

TEST_F(KeyedTableTest, KeyOrderPutsTheGreaterTextFirstWhicheverIsAddedFirst)
{
    struct Case {
        std::string greater, smaller, why;
    } cases[] = {
        {"ab", "a", "a proper prefix sorts below the longer text"},
        {"S/a/pub/", "S/a/", "so longer rules stand before their prefixes"},
        {"a*", "az", "\"*\" sorts above a letter"},
        {"a*", "a~", "\"*\" sorts above the greatest ASCII character"},
        {"*.gif", "zzz", "a leading \"*\" sorts to the head"},
        {"B", "a", "letters are folded before comparing"},
        {"b", "A", "letters are folded before comparing"},
        {"Z", "_", "folded \"z\" is above \"_\", unfolded \"Z\" would be below"},
        {"a", "\x80", "bytes are signed, so high bytes sort below ASCII"},
        {"a\x7f", "a\xff", "bytes are signed, so high bytes sort below ASCII"},
    };
    for (const Case& c : cases) {
        // Both orders of adding must give the same list; otherwise the result would come from
        // insertion order and not from comparing the keys.
        for (bool greaterFirst : {true, false}) {
            // Without this the two entries of the previous pass would still be listed, and the
            // comparison with exactly two keys would fail.
            tableClear(VisitedTable);
            tableAdd(VisitedTable, greaterFirst ? c.greater : c.smaller, "", 1);
            tableAdd(VisitedTable, greaterFirst ? c.smaller : c.greater, "", 1);
            EXPECT_EQ(keysOf(VisitedTable), (std::vector<std::string>{c.greater, c.smaller})) << c.why;
        }
    }
}

TEST_F(KeyedTableTest, RuleWalkFindsTheMostSpecificMatchingRule)
{
    struct Rule {
        std::string key;
        int code;
    };
    struct Case {
        std::vector<Rule> rules;
        std::string url;
        std::string found;  // the rule found, "(none)" for no rule
    } cases[] = {
        // Longer rule first, and the broader rule is not hidden behind it.
        {{{"http://s/a/", Deny}, {"http://s/a/pub/", Allow}}, "http://s/a/pub/x.html", "http://s/a/pub/"},
        {{{"http://s/a/", Deny}, {"http://s/a/pub/", Allow}}, "http://s/a/abc.html", "http://s/a/"},
        {{{"http://s/a/", Deny}, {"http://s/a/pub/", Allow}}, "http://s/a/zzz.html", "http://s/a/"},
        {{{"http://s/a/pub/", Allow}, {"http://s/a/", Deny}}, "http://s/a/zzz.html", "http://s/a/"},
        {{{"http://s/a/", Deny}, {"http://s/a/pub/", Allow}}, "http://s/b/", "(none)"},
        // Two robots.txt lines: pages sorting after "Special:" keep their rule.
        {{{"http://s/wiki/", Deny}, {"http://s/wiki/Special:", Deny}}, "http://s/wiki/Zebra", "http://s/wiki/"},
        {{{"http://s/wiki/", Deny}, {"http://s/wiki/Special:", Deny}}, "http://s/wiki/Special:Random",
         "http://s/wiki/Special:"},
        {{{"http://s/wiki/", Deny}, {"http://s/wiki/Special:", Deny}}, "http://s/wiki/Apple", "http://s/wiki/"},
        // Leading "*" patterns stand at the head and are always tried.
        {{{"*.gif", Deny}, {"http://s/x/", Allow}, {"http://s/", Allow}}, "http://s/x/pic.GIF", "*.gif"},
        {{{"*.gif", Deny}, {"http://s/x/", Allow}}, "http://s/x/pic.png", "http://s/x/"},
        {{{"http://s/*.cgi", Deny}}, "http://s/bin/x.cgi", "http://s/*.cgi"},
        {{{"http://s/*.cgi", Deny}}, "http://t/x.cgi", "(none)"},
        {{{"http://s/*.cgi", Deny}, {"http://s/bin/", Allow}}, "http://s/bin/x.cgi", "http://s/*.cgi"},
        // The two sides of the star may overlap; a further star is literal.
        {{{"ab*bc", Deny}}, "abc", "ab*bc"},
        {{{"ab*bc", Deny}}, "ab", "(none)"},
        {{{"a*b*c", Deny}}, "axxb*c", "a*b*c"},
        {{{"a*b*c", Deny}}, "axxbyc", "(none)"},
        {{{"abcd*", Deny}}, "ab", "(none)"},
        // Prefixes need no boundary and ignore case.
        {{{"http://s/a", Deny}}, "http://s/abc", "http://s/a"},
        {{{"HTTP://S/A/", Deny}}, "http://s/a/x", "HTTP://S/A/"},
        {{{"http://s/a/x", Deny}}, "http://s/a/", "(none)"},
        {{}, "http://s/", "(none)"},
    };
    for (const Case& c : cases) {
        tableClear(RestrictionList);
        std::string listed;
        for (const Rule& r : c.rules) {
            // The key is passed as the alias too, which the table treats as having no alias.
            tableAdd(RestrictionList, r.key, r.key, r.code);
            listed += r.key + " ";
        }
        EXPECT_EQ(foundKey(RestrictionList, c.url), c.found) << listed << "<- " << c.url;
    }
}

// The two spellings are one rule here, because restriction keys are matched ignoring case. The
// second add therefore leaves one entry, with the first spelling and the second code.
TEST_F(KeyedTableTest, ReAddingARuleChangesItsCodeAndKeepsItsSpelling)
{
    tableAdd(RestrictionList, "http://s/a", "http://s/a", Deny);
    tableAdd(RestrictionList, "http://S/A", "http://S/A", Allow);
    std::string key, alias;
    int code = 0;
    ASSERT_TRUE(tableEntryAt(RestrictionList, 0, &key, &alias, &code));
    EXPECT_EQ(key, "http://s/a");
    // An alias equal to its key reads back as empty, not as a second copy of the key.
    EXPECT_EQ(alias, "");
    EXPECT_EQ(code, Allow);
    EXPECT_EQ(tableSize(RestrictionList), 1u);
    // Looks up a longer URL, not the key itself, so the new code is also seen through the prefix
    // match.
    EXPECT_EQ(tableLookup(RestrictionList, "http://s/abc", false, nullptr), Allow);
}

TEST_F(KeyedTableTest, ForbidRuleRefusesAddsBeneathItAndProtectedRemoval)
{
    FakeTerminal term("\r\r\r\r\r\r");
    tableAdd(RestrictionList, "http://s/", "http://s/", Forbid);
    // Every refused attempt below must leave exactly this list, so one snapshot serves them all.
    const std::vector<std::string> before = keysOf(RestrictionList);

    // Adds and the removal have different calls and results; wrapping each in a function lets them
    // share the same four checks.
    struct Attempt {
        std::string what;
        std::function<void()> run;
    } attempts[] = {
        {"add Allow beneath", [] { tableAdd(RestrictionList, "http://s/pub/", "http://s/pub/", Allow); }},
        {"add Deny beneath", [] { tableAdd(RestrictionList, "http://S/pub/", "http://S/pub/", Deny); }},
        {"re-add as Allow", [] { tableAdd(RestrictionList, "http://s/", "http://s/", Allow); }},
        {"remove protected", [] { EXPECT_FALSE(tableRemove(RestrictionList, "http://s/", true)); }},
    };
    for (const Attempt& a : attempts) {
        // Drops what was written so far, so that the text taken after the run comes from this
        // attempt alone.
        term.take();
        a.run();
        const std::string shown = term.take();
        EXPECT_NE(shown.find("Warning"), std::string::npos) << a.what << ": " << shown;
        EXPECT_NE(shown.find(kForbidden), std::string::npos) << a.what << ": " << shown;
        EXPECT_EQ(keysOf(RestrictionList), before) << a.what;
        EXPECT_EQ(tableLookup(RestrictionList, "http://s/pub/x", false, nullptr), Forbid) << a.what;
    }

    // Rules elsewhere are unaffected, and the shutdown path removes unprotected.
    tableAdd(RestrictionList, "http://t/", "http://t/", Deny);
    EXPECT_EQ(term.take().find(kForbidden), std::string::npos);
    // The last argument decides: with true the same removal was refused above, with false the
    // Forbid rule goes.
    EXPECT_TRUE(tableRemove(RestrictionList, "http://s/", false));
    EXPECT_EQ(keysOf(RestrictionList), std::vector<std::string>{"http://t/"});
}

TEST_F(KeyedTableTest, AForbidRuleCannotBeUndercutPastTheRulesBetween)
{
    FakeTerminal term("\r\r\r");
    // A configured rule that sorts between the robots.txt Forbid rule and
    // the new rules, which the insertion place alone would not reveal.
    tableAdd(RestrictionList, "http://s/b", "http://s/b", Deny);
    tableAdd(RestrictionList, "http://s/", "http://s/", Forbid);
    // A Forbid rule that came in place of a Deny rule holds as well.
    tableAdd(RestrictionList, "http://t/a", "http://t/a", Deny);
    tableAdd(RestrictionList, "http://T/A", "http://T/A", Forbid);
    const std::vector<std::string> before = keysOf(RestrictionList);
    for (const char* key : {"http://s/pub/", "http://S/C", "http://t/a/z", "http://t/ab"}) {
        term.take();
        tableAdd(RestrictionList, key, key, Allow);
        EXPECT_NE(term.take().find(kForbidden), std::string::npos) << key;
        EXPECT_EQ(keysOf(RestrictionList), before) << key;
    }
    tableAdd(RestrictionList, "http://t/", "http://t/", Allow);
    EXPECT_EQ(term.take().find(kForbidden), std::string::npos);
    EXPECT_EQ(tableLookup(RestrictionList, "http://s/pub/x", false, nullptr), Forbid);
}

TEST_F(KeyedTableTest, RealmsAreStoredAndFoundByTheirExactText)
{
    tableAdd(RealmTable, "\"area\"", "b2wbAhBdU9VysT==", 2);
    // The pointer is kept across the later adds; it must stay valid while another realm is added
    // and while this one is replaced.
    const std::string* held = tableText(RealmTable, "\"area\"");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, "b2wbAhBdU9VysT==");

    // Another letter case is another realm: both are kept, each finds its own.
    tableAdd(RealmTable, "\"Area\"", "bmX4LcEnX3QwnB==", 1);
    EXPECT_EQ(tableSize(RealmTable), 2u);
    std::string credentials;
    // The codes 1 and 2 differ between the two realms, so a find that folded case would show in
    // the code as well as in the credentials.
    EXPECT_EQ(tableLookup(RealmTable, "\"Area\"", false, &credentials), 1);
    EXPECT_EQ(credentials, "bmX4LcEnX3QwnB==");
    EXPECT_EQ(tableLookup(RealmTable, "\"area\"", false, &credentials), 2);
    EXPECT_EQ(credentials, "b2wbAhBdU9VysT==");

    // The same text replaces the credentials in place: a record that was
    // handed them reads the replacement. So does the older of two realms.
    tableAdd(RealmTable, "\"area\"", "dGhpcmQ6b25l", 1);
    EXPECT_EQ(tableSize(RealmTable), 2u);
    // Equal text would not be enough here: the address must be the same, because a holder of the
    // old pointer has to see the new credentials.
    EXPECT_EQ(held, tableText(RealmTable, "\"area\""));
    EXPECT_EQ(*held, "dGhpcmQ6b25l");
    EXPECT_EQ(*tableText(RealmTable, "\"Area\""), "bmX4LcEnX3QwnB==");

    // A replacement equal to the realm name is still stored as the Alias.
    tableAdd(RealmTable, "\"Area\"", "\"Area\"", 1);
    EXPECT_EQ(*tableText(RealmTable, "\"Area\""), "\"Area\"");
}

// A visited URL is one document: its scheme and server name it in any case,
// its path only as written, as "UP.html" and "up.html" are two files on most
// servers.
TEST_F(KeyedTableTest, VisitedUrlsMatchTheirServerInAnyCaseAndTheirPathExactly)
{
    for (const char* url : {"http://h.test/UP.html", "http://h.test/up.html", "http://h.test:81", "news:A.b"})
        tableAdd(VisitedTable, url, std::string("saved ") + url, 1);
    struct Case {
        const char* url;
        const char* found;
    } cases[] = {
        {"http://h.test/UP.html", "http://h.test/UP.html"},
        {"http://h.test/up.html", "http://h.test/up.html"},
        {"HTTP://H.Test/UP.html", "http://h.test/UP.html"},
        {"http://h.test/Up.html", "(none)"},
        {"http://h.test/UP.HTML", "(none)"},
        {"http://H.TEST:81", "http://h.test:81"},
        {"news:A.b", "news:A.b"},
        {"news:a.b", "(none)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foundKey(VisitedTable, c.url), c.found) << c.url;
        // Asked again: the answer kept from the last finds is the same.
        EXPECT_EQ(foundKey(VisitedTable, c.url), c.found) << c.url << " again";
    }
    // "UP.html" and "up.html" stay two entries, and the finds above have added none.
    EXPECT_EQ(tableSize(VisitedTable), 4u);
}

TEST_F(KeyedTableTest, DuplicateHostsAreKeptAndTheNewestIsFound)
{
    tableAdd(HostTable, "www.x.org", "x.org", HostKnown);
    tableAdd(HostTable, "www.x.org", "www.x.org", HostUnresolved);
    EXPECT_EQ(tableSize(HostTable), 2u);
    // A marker value: a hit must overwrite it and a miss must leave it alone, which is checked at
    // the end of the test.
    std::string text = "untouched";
    EXPECT_EQ(tableLookup(HostTable, "WWW.X.ORG", false, &text), HostUnresolved);
    EXPECT_EQ(text, "www.x.org");

    // Removal takes the newest, uncovering the older one.
    EXPECT_TRUE(tableRemove(HostTable, "www.x.org", true));
    EXPECT_EQ(tableLookup(HostTable, "www.x.org", false, &text), HostKnown);
    EXPECT_EQ(text, "x.org");
    EXPECT_TRUE(tableRemove(HostTable, "www.x.org", false));
    // Two adds allow exactly two removals; a third finds nothing and says so.
    EXPECT_FALSE(tableRemove(HostTable, "www.x.org", false));
    text = "untouched";
    // A miss gives code 0, so an entry stored with code 0 could not be told from a missing one by
    // the code alone.
    EXPECT_EQ(tableLookup(HostTable, "www.x.org", false, &text), 0);
    EXPECT_EQ(text, "untouched");
}

TEST_F(KeyedTableTest, FindsByAliasCompareTheAliasOrElseTheKey)
{
    // This entry has an alias of its own, so a find by alias no longer sees its key:
    // "longname.html" by alias gives nothing. "other.html" is added with itself as alias, so there
    // the key is compared instead.
    tableAdd(LocalNameTable, "longname.html", "LONGNA~1.HTM", 1);
    tableAdd(LocalNameTable, "other.html", "other.html", 1);
    tableAdd(LocalNameTable, "zeta-long.html", "SAME~1.HTM", 1);
    // Shares its alias with "zeta-long.html" and is added later, yet is not the one found: "alpha"
    // sorts below "zeta" and so stands further from the head.
    tableAdd(LocalNameTable, "alpha-long.html", "SAME~1.HTM", 1);
    // Local names are found exactly; ignoring case only when asked for
    // (a file system that folds case).
    struct Case {
        std::string text;
        bool byAlias;
        bool ignoringCase;
        std::string found;
    } cases[] = {
        {"LONGNA~1.HTM", true, false, "longname.html"},
        {"longna~1.htm", true, false, "(none)"},
        {"longna~1.htm", true, true, "longname.html"},
        {"longname.html", true, true, "(none)"},
        {"longname.html", false, false, "longname.html"},
        {"LongName.html", false, false, "(none)"},
        {"LongName.html", false, true, "longname.html"},
        {"LONGNA~1.HTM", false, true, "(none)"},
        {"OTHER.HTML", true, false, "(none)"},
        {"OTHER.HTML", true, true, "other.html"},
        {"SAME~1.HTM", true, false, "zeta-long.html"},  // first in list order
        {"same~1.htm", true, true, "zeta-long.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foundKey(LocalNameTable, c.text, c.byAlias, c.ignoringCase), c.found)
            << c.text << (c.ignoringCase ? " ignoring case" : "");

    tableAdd(RealmTable, "realm", "Q3JlZA==", 1);
    EXPECT_EQ(foundKey(RealmTable, "Q3JlZA==", true), "realm");
    EXPECT_EQ(foundKey(RealmTable, "q3JlZA==", true), "(none)");
}

TEST_F(KeyedTableTest, EntryAtCountsFromTheHeadInListOrder)
{
    tableAdd(RestrictionList, "http://s/a/", "http://s/a/", Deny);
    tableAdd(RestrictionList, "http://s/a/pub/", "http://s/a/pub/", Allow);
    struct Case {
        // With two entries only 0 and 1 are places in the list. A negative index counts as 0, so
        // -5 gives the head, and 2 or more gives false.
        long index;
        bool present;
        std::string key;
        int code;
    } cases[] = {{-5, true, "http://s/a/pub/", Allow}, {0, true, "http://s/a/pub/", Allow},
                 {1, true, "http://s/a/", Deny}, {2, false, "", 0}, {1000, false, "", 0}};
    for (const Case& c : cases) {
        std::string key;
        // Fresh values for each case: when the index is past the end, the outputs must still hold
        // the empty key and the 0 set here.
        int code = 0;
        EXPECT_EQ(tableEntryAt(RestrictionList, c.index, &key, nullptr, &code), c.present) << c.index;
        EXPECT_EQ(key, c.key) << c.index;
        EXPECT_EQ(code, c.code) << c.index;
    }
    // An empty table has no entry 0, and all three outputs may be null.
    EXPECT_FALSE(tableEntryAt(HostTable, 0, nullptr, nullptr, nullptr));
}

TEST_F(KeyedTableTest, ClearAllEmptiesEveryTableAndBadNumbersHoldNothing)
{
    for (int table = 0; table < kTableCount; ++table) tableAdd(table, "key", "alias", 1);
    // Valid numbers run from 0 to kTableCount - 1. The numbers just outside at both ends must be
    // ignored by adds, and finds and removals with them must report nothing.
    tableAdd(-1, "key", "", 1);
    tableAdd(kTableCount, "key", "", 1);
    EXPECT_EQ(tableFind(kTableCount, "key", false), nullptr);
    EXPECT_FALSE(tableRemove(-1, "key", false));
    tableClearAll();
    for (int table = 0; table < kTableCount; ++table) {
        EXPECT_EQ(tableSize(table), 0u) << table;
        EXPECT_EQ(tableFind(table, "key", false), nullptr) << table;
    }
    // Clearing must leave the tables usable, so an add and a lookup still work afterwards.
    tableAdd(HostTable, "key", "", 1);
    EXPECT_EQ(tableLookup(HostTable, "key", false, nullptr), 1);
}

TEST_F(KeyedTableTest, FindsFoldOnlyAsciiLettersAtEveryPlaceOfTextsOfAnyLength)
{
    // Each pair differs by the case bit; only the letter pairs are the same text.
    struct Pair {
        // The two characters of a pair differ by 32. Folding by that bit alone would wrongly make
        // "@" equal to "`" and "[" equal to "{", and would also merge bytes above ASCII.
        char stored, probed;
        bool same;
    } pairs[] = {
        {'A', 'a', true},     {'z', 'Z', true},     {'m', 'M', true},     {'@', '`', false},
        {'[', '{', false},    {'^', '~', false},    {'\xc1', '\xe1', false}, {'\xda', '\xfa', false},
    };
    std::vector<std::size_t> lengths;
    // Runs past 8 and 16 bytes, so that a difference is tried before, at and after those lengths.
    for (std::size_t n = 1; n <= 17; ++n) lengths.push_back(n);
    lengths.push_back(20000);  // too large to share room with other entries
    for (std::size_t n : lengths) {
        std::vector<std::size_t> places;
        // Short texts are tried at every place. For 20000 characters only the places 0, 10000 and
        // 19999 are used, as each place rebuilds the table for every pair.
        for (std::size_t at = 0; at < n; ++at)
            if (n <= 17 || at == 0 || at == n / 2 || at == n - 1) places.push_back(at);
        for (std::size_t at : places) {
            for (const Pair& p : pairs) {
                tableClear(HostTable);
                // All other places differ only in case, so a match needs folding along the whole
                // text and not just at the place under test.
                std::string key(n, 'q'), probe(n, 'Q');
                key[at] = p.stored;
                probe[at] = p.probed;
                tableAdd(HostTable, key, "~" + key, 1);
                // A second entry that starts with the first key but is one character longer. It
                // must not be taken for the first, and having no alias of its own it is found by
                // alias through its key.
                tableAdd(HostTable, key + "q", key + "q", 2);
                std::string text;
                EXPECT_EQ(tableLookup(HostTable, probe, false, &text), p.same ? 1 : 0) << n << " " << at;
                // On a hit the alias comes back in its stored case; on a miss the string keeps its
                // initial empty value.
                EXPECT_EQ(text, p.same ? "~" + key : "") << n << " " << at;
                EXPECT_EQ(tableLookup(HostTable, "~" + probe, true, nullptr), p.same ? 1 : 0) << n << " " << at;
                EXPECT_EQ(tableLookup(HostTable, probe + "Q", true, nullptr), p.same ? 2 : 0) << n << " " << at;
            }
        }
    }
}

// The plain ordered list, walked from the head, that the indexes must agree with.
struct ReferenceEntry {
    std::string key, alias;
    // Tells whether a find by alias compares the alias or falls back to the key.
    bool hasAlias;
};

// Changes only the letters A to Z, whatever the locale, so a byte such as "\x90" stays as it is.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Gives a negative, zero or positive result as a sorts below, equal to or above b. Example: "a*"
// against "a~" is equal at 0, and at 1 the star wins, giving 1.
int referenceCompare(const std::string& a, const std::string& b)
{
    for (std::size_t i = 0;; ++i) {
        // The end is tested before any character, so a prefix sorts lower even when the longer
        // text goes on with "*". This is also what ends the loop.
        if (i == a.size() || i == b.size()) return a.size() == b.size() ? 0 : (i == a.size() ? -1 : 1);
        const char x = lower(a[i]), y = lower(b[i]);
        if (x == y) continue;
        if (x == '*') return 1;
        if (y == '*') return -1;
        // The cast fixes the order on platforms where plain char is unsigned; without it "\x90"
        // would sort above the letters there.
        return static_cast<signed char>(x) < static_cast<signed char>(y) ? -1 : 1;
    }
}

bool referenceEqual(const std::string& a, const std::string& b, bool exact)
{
    if (exact) return a == b;
    // The sizes must be compared first, as std::equal is given no end for b and would read past it
    // if b were shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

TEST_F(KeyedTableTest, IndexedFindsAgreeWithTheOrderedWalk)
{
    // A fixed seed gives the same steps on every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    // Few characters and texts of one to three of them make duplicates, case variants and shared
    // prefixes frequent.
    const std::string letters = "aAbB*_\x90";
    auto text = [&] {
        std::string s;
        for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) s.push_back(letters[random() % letters.size()]);
        return s;
    };
    for (int table : {HostTable, LocalNameTable, VisitedTable, RealmTable}) {
        // The model's texts hold no "//", so a visited URL's path is all of it.
        const bool exact = table == RealmTable || table == LocalNameTable || table == VisitedTable;
        std::vector<ReferenceEntry> model;
        for (int step = 0; step < 600; ++step) {
            const std::string key = text();
            if (random() % 5 == 0) {
                const bool removed = tableRemove(table, key, false);
                // Removal ignores case even in the tables whose finds are exact, and takes the
                // first match in list order.
                auto it = std::find_if(model.begin(), model.end(),
                                       [&](const ReferenceEntry& e) { return referenceEqual(e.key, key, false); });
                ASSERT_EQ(removed, it != model.end());
                if (it != model.end()) model.erase(it);
            } else {
                const std::string alias = random() % 2 ? key : text();
                tableAdd(table, key, alias, 1);
                // Stops at the first key that is equal or smaller, so a new duplicate goes in
                // front of the older ones and is found before them.
                auto it = std::find_if(model.begin(), model.end(),
                                       [&](const ReferenceEntry& e) { return referenceCompare(e.key, key) <= 0; });
                // A realm is replaced only by its exact text.
                auto same = std::find_if(model.begin(), model.end(),
                                         [&](const ReferenceEntry& e) { return e.key == key; });
                if (table == RealmTable && same != model.end()) {
                    same->alias = alias;
                    same->hasAlias = true;
                } else {
                    model.insert(it, ReferenceEntry{key, alias, alias != key});
                }
            }
            // Drawn apart from the key just used, so that misses and older entries are probed as
            // well.
            const std::string probe = text();
            for (bool byAlias : {false, true}) {
                auto expected = std::find_if(model.begin(), model.end(), [&](const ReferenceEntry& e) {
                    return referenceEqual(byAlias && e.hasAlias ? e.alias : e.key, probe, exact);
                });
                const TableEntry* got = tableFind(table, probe, byAlias);
                // Must stop the test on a mismatch, because expected is dereferenced below
                // whenever got is not null.
                ASSERT_EQ(got != nullptr, expected != model.end()) << table << " " << probe << " " << byAlias;
                if (got) {
                    EXPECT_EQ(got->key(), expected->key);
                    EXPECT_EQ(got->text(), expected->hasAlias ? expected->alias : expected->key);
                }
            }
        }
        std::vector<std::string> modelKeys;
        for (const ReferenceEntry& e : model) modelKeys.push_back(e.key);
        // Compares the whole order once at the end, which also catches entries that no probe
        // happened to reach.
        EXPECT_EQ(keysOf(table), modelKeys) << table;
    }
}


// The walk the rule index must agree with: the first rule in list order that
// applies, a rule applying when its text before the first "*" starts the URL
// and its text after that "*" ends it, or when it is a prefix of the URL, all
// ignoring case.
bool referenceApplies(const std::string& rule, const std::string& url)
{
    const auto folded = [](std::string text) {
        for (char& c : text) c = lower(c);
        return text;
    };
    const std::string r = folded(rule), u = folded(url);
    // Here a "*" in the rule is an ordinary character. The rule "a*b" applies to "a*bx" this way,
    // though the pattern test below would fail because "a*bx" does not end in "b".
    if (u.starts_with(r)) return true;
    // Only the first star divides the rule; "a*b*c" gives the head "a" and the tail "b*c", whose
    // star is literal.
    const std::size_t star = r.find('*');
    if (star == std::string::npos) return false;
    const std::string head = r.substr(0, star), tail = r.substr(star + 1);
    // Head and tail are each measured against the whole URL, so they may overlap: "ab*bc" applies
    // to "abc", where both use the "b".
    return u.size() >= head.size() && u.size() >= tail.size() && u.starts_with(head) && u.ends_with(tail);
}

struct ReferenceRule {
    std::string key;
    int code;
};

TEST_F(KeyedTableTest, RuleVerdictsAgreeWithTheWalkInListOrder)
{
    // Pieces that make rules prefixes of each other, hosts that are prefixes
    // of other hosts ("a.test" of "a.test:81" and "a.testing"), texts with no
    // host, case variants and "*" in every place.
    const std::vector<std::string> schemes = {"http://", "https://", "HTTP://", "ftp:", ""};
    const std::vector<std::string> hosts = {"a.test", "A.Test", "b.test", "a.test:81", "a.testing", ""};
    const std::vector<std::string> parts = {"/", "x", "X", "y.gif", ".GIF", "/x/", "*", "~", "\x90"};
    // Each seed starts a separate run, and its number is part of the failure messages so that the
    // run can be found again.
    for (const unsigned seed : {1u, 20u, 4242u, 2026123u}) {
        std::mt19937 random(seed);
        const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        // Switches the case of about one letter in four and leaves other characters alone, so the
        // result must still match whatever the original text matched.
        const auto recased = [&](std::string text) {
            for (char& c : text)
                if (random() % 4 == 0) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : lower(c);
            return text;
        };
        const auto url = [&] {
            std::string u = pick(schemes) + pick(hosts);
            for (int n = static_cast<int>(random() % 5); n > 0; --n) u += pick(parts);
            return u;
        };
        const auto rule = [&] {
            std::string r = url();
            // Cut anywhere: a scheme alone, a host cut short, now and then nothing.
            if (!r.empty() && random() % 2) r.resize(random() % 20 == 0 ? 0 : 1 + random() % r.size());
            // A draw of 0 to 3 adds no star, 4 adds one and 5 adds two. Each goes in at any place,
            // both ends included.
            for (int stars = static_cast<int>(random() % 6); stars >= 4; --stars)
                r.insert(random() % (r.size() + 1), "*");
            return r;
        };

        tableClear(RestrictionList);
        std::vector<ReferenceRule> model;  // in list order
        // Equality ignores case, so the model holds at most one rule for each folded text, as the
        // table does.
        const auto inModel = [&](const std::string& key) {
            return std::find_if(model.begin(), model.end(),
                                [&](const ReferenceRule& r) { return referenceCompare(r.key, key) == 0; });
        };
        for (int step = 0; step < 400; ++step) {
            // Of 50 values, 0 clears the list, 1 to 11 remove a rule and the other 38 add one, so
            // the list tends to grow between clears.
            const unsigned op = random() % 50;
            if (op == 0) {
                tableClear(RestrictionList);
                model.clear();
            } else if (op < 12) {
                // A rule of the list in other case, or one that may not be there.
                const std::string key = recased(!model.empty() && random() % 3 ? model[random() % model.size()].key : rule());
                const auto it = inModel(key);
                // The protected form is never refused here, because no Forbid rule is added in
                // this test.
                ASSERT_EQ(tableRemove(RestrictionList, key, true), it != model.end()) << "seed " << seed << ": " << key;
                if (it != model.end()) model.erase(it);
            } else {
                const std::string key = rule();
                // Forbid is left out: the table would refuse later adds beneath such a rule, while
                // the model takes every add.
                const int code = random() % 2 ? Deny : Allow;
                tableAdd(RestrictionList, key, key, code);
                // A rule already present gets only the new code; its old spelling must stay, as
                // the finds below compare the key exactly.
                if (const auto it = inModel(key); it != model.end()) {
                    it->code = code;
                } else {
                    const auto at = std::find_if(model.begin(), model.end(),
                                                 [&](const ReferenceRule& r) { return referenceCompare(r.key, key) < 0; });
                    model.insert(at, ReferenceRule{key, code});
                }
            }
            for (int k = 0; k < 4; ++k) {
                // Half the links start with a rule of the list, so that most
                // verdicts weigh rules against each other.
                const std::string link = recased(!model.empty() && k % 2 ? model[random() % model.size()].key + url() : url());
                // Takes the first rule in list order and not the longest, so a pattern with a
                // leading "*" can win over a longer prefix.
                const auto expected = std::find_if(model.begin(), model.end(),
                                                   [&](const ReferenceRule& r) { return referenceApplies(r.key, link); });
                std::string listed;
                for (const ReferenceRule& r : model) listed += " [" + r.key + "]";
                const std::string trace = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " +
                                          link + " <-" + listed;
                // Lets the check below tell a miss, which leaves the text alone, from a hit on the
                // empty rule, which gives an empty text.
                std::string text = "(untouched)";
                const int code = tableLookup(RestrictionList, link, false, &text);
                ASSERT_EQ(foundKey(RestrictionList, link), expected == model.end() ? "(none)" : expected->key) << trace;
                EXPECT_EQ(code, expected == model.end() ? 0 : expected->code) << trace;
                // The rules are added with their key as alias, so a hit returns the key in its
                // stored spelling and not the recased link.
                EXPECT_EQ(text, expected == model.end() ? "(untouched)" : expected->key) << trace;
            }
        }
        std::vector<std::string> modelKeys;
        for (const ReferenceRule& r : model) modelKeys.push_back(r.key);
        EXPECT_EQ(keysOf(RestrictionList), modelKeys) << "seed " << seed;
    }
}

}  // namespace
