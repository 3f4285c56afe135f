#include "store/stylesheet_references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool sameEntries(const std::vector<StylesheetEntry>& a, const std::vector<StylesheetEntry>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].file != b[i].file || a[i].modified != b[i].modified ||
            a[i].references.size() != b[i].references.size())
            return false;
        for (std::size_t j = 0; j < a[i].references.size(); ++j)
            if (a[i].references[j].kind != b[i].references[j].kind ||
                a[i].references[j].text != b[i].references[j].text)
                return false;
    }
    return true;
}

// Reference texts are any bytes a stylesheet's escapes can make: blanks,
// line ends, the record's own field marks.
const std::vector<StylesheetEntry> kEntries = {
    {"127.0.0.1_8080/static/site.css", 1767139200,
     {{kLinkStylesheet, "fonts.css"}, {kLinkRequisite, "../img/paper one.png?v=2"}, {kLinkRequisite, "a\nR 7 3\nb"}}},
    {"h/empty.css", 0, {}},
    {"h/odd name\n.css", -5, {{kLinkRequisite, ""}}},
};

TEST(StylesheetRecord, EntriesComeBackAsTheyWereWritten)
{
    const std::string text = formatStylesheetRecord(kEntries);
    EXPECT_TRUE(sameEntries(parseStylesheetRecord(text), kEntries)) << text;
    EXPECT_TRUE(parseStylesheetRecord(formatStylesheetRecord({})).empty());
}

// A record cut short or spoiled keeps the entries before the fault. The
// fault may be in the references of the entry before it, so that entry is
// dropped too (its stylesheet is then fetched whole).
TEST(StylesheetRecord, AFaultKeepsTheEntriesBeforeIt)
{
    const std::string whole = formatStylesheetRecord(kEntries);
    const std::string first = formatStylesheetRecord({kEntries[0]});
    const std::string firstTwo = formatStylesheetRecord({kEntries[0], kEntries[1]});
    const std::string header = formatStylesheetRecord({});
    struct Case {
        const char* what;
        std::string text;
        std::size_t entries;
    };
    const Case cases[] = {
        {"no header", whole.substr(header.size()), 0},
        {"another format", "quillmere stylesheets 2\n" + whole.substr(header.size()), 0},
        {"cut inside the third entry", whole.substr(0, whole.size() - 3), 2},
        {"cut inside a reference of the first", first.substr(0, first.size() - 4), 0},
        {"a length past the end", firstTwo + "S 1 999\nx\n", 1},
        {"a length that is no number", firstTwo + "S 1 x\nx\n", 1},
        {"a reference before any entry", header + "R 7 1\nx\n" + first.substr(header.size()), 0},
        {"a kind that is no requisite", firstTwo + "S 1 3\nh/c\nR 1 1\nx\n", 2},
        {"a text longer than any reference", firstTwo + "S 1 3\nh/c\nR 7 70000\n" + std::string(70001, 'x'), 2},
        {"noise after the entries", firstTwo + "garbage\n", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseStylesheetRecord(c.text).size(), c.entries) << c.what;
}

}  // namespace
