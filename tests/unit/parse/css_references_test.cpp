#include "parse/css_references.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// A reference as a test states it: its URL, whether it is an @import, and
// the text of its range in the input.
struct Expected {
    std::string url;
    bool import = false;
    std::string range;
    bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e)
{
    return out << "{" << e.url << (e.import ? " import" : "") << " [" << e.range << "]}";
}

std::vector<Expected> described(std::string_view text, const std::vector<CssReference>& found)
{
    std::vector<Expected> out;
    for (const CssReference& r : found) {
        EXPECT_LE(r.start, r.end);
        EXPECT_LE(r.end, text.size());
        out.push_back({r.url, r.import, std::string(text.substr(r.start, r.end - r.start))});
    }
    return out;
}

struct Case {
    std::string_view css;
    std::vector<Expected> references;
};

// Feeds text in the pieces given by the cut positions, and gives back the
// references and the text copied with each reference replaced by "[url]",
// through the bytes a caller may write as the finder goes (holdFrom).
struct Streamed {
    std::vector<CssReference> references;
    std::string copy;
};

Streamed stream(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t limit = kCssReferenceLimit)
{
    CssReferenceFinder finder(limit);
    Streamed out;
    std::string held;          // bytes fed and not yet written
    std::uint64_t heldAt = 0;  // offset of held's first byte
    std::size_t from = 0;
    std::vector<CssReference> found;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (const std::size_t end : ends) {
        finder.feed(text.substr(from, end - from), found);
        held += text.substr(from, end - from);
        from = end;
        for (const CssReference& r : found) {
            EXPECT_GE(r.start, heldAt) << "a reference starts in bytes already written";
            out.copy += held.substr(0, r.start - heldAt);
            out.copy += "[" + r.url + "]";
            held.erase(0, r.end - heldAt);
            heldAt = r.end;
            out.references.push_back(r);
        }
        const std::uint64_t hold = finder.holdFrom();
        EXPECT_GE(hold, heldAt);
        EXPECT_LE(finder.fed() - hold, limit);
        out.copy += held.substr(0, hold - heldAt);
        held.erase(0, hold - heldAt);
        heldAt = hold;
    }
    finder.finish();
    out.copy += held;
    return out;
}

// The whole text with each reference replaced by "[url]".
std::string replacedWhole(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    for (const CssReference& r : findCssReferences(text)) {
        out += text.substr(at, r.start - at);
        out += "[" + r.url + "]";
        at = r.end;
    }
    out += text.substr(at);
    return out;
}

}  // namespace

TEST(CssReferences, FindsUrlsAndImportsAsBrowsersReadThem)
{
    const Case cases[] = {
        // url() unquoted, quoted either way, any letter case, blanks inside.
        {"a{background:url(img/a.png)}", {{"img/a.png", false, "url(img/a.png)"}}},
        {"a{background:url('a b.png')}", {{"a b.png", false, "url('a b.png')"}}},
        {"a{background:URL( \"x.gif\"\t)}", {{"x.gif", false, "URL( \"x.gif\"\t)"}}},
        {"a{background:url(  x.png\n )}", {{"x.png", false, "url(  x.png\n )"}}},
        {"src:url(f.woff2) format(\"woff2\"),url(f.woff) format(\"woff\")",
         {{"f.woff2", false, "url(f.woff2)"}, {"f.woff", false, "url(f.woff)"}}},
        // Escapes: a character, hex digits with the blank that closes them,
        // a CR LF as one blank, a quote, a line continued in a string.
        {"url(a\\(b\\).png)", {{"a(b).png", false, "url(a\\(b\\).png)"}}},
        {"url(\\31 23.png)", {{"123.png", false, "url(\\31 23.png)"}}},
        {"url(\"\\41\\42 c\")", {{"ABc", false, "url(\"\\41\\42 c\")"}}},
        {"url(\\41\r\nb)", {{"Ab", false, "url(\\41\r\nb)"}}},
        {"url(\"\\e9t\\E9.png\")", {{"\xC3\xA9t\xC3\xA9.png", false, "url(\"\\e9t\\E9.png\")"}}},
        {"url(\\000041x)", {{"Ax", false, "url(\\000041x)"}}},
        {"url(\"a\\\"b\")", {{"a\"b", false, "url(\"a\\\"b\")"}}},
        {"url(\"a\\\nb\")", {{"ab", false, "url(\"a\\\nb\")"}}},
        {"url(\"\\0 x\")", {{"\xEF\xBF\xBDx", false, "url(\"\\0 x\")"}}},
        {"url(\"\\110000\")", {{"\xEF\xBF\xBD", false, "url(\"\\110000\")"}}},
        // @import, both forms, with media after it and comments before.
        {"@import \"a.css\";", {{"a.css", true, "\"a.css\""}}},
        {"@import 'a.css' screen;", {{"a.css", true, "'a.css'"}}},
        {"@import url(b.css) print;", {{"b.css", true, "url(b.css)"}}},
        {"@IMPORT url( \"c.css\" );", {{"c.css", true, "url( \"c.css\" )"}}},
        {"@import/* first */\"d.css\";", {{"d.css", true, "\"d.css\""}}},
        {"@import \"e.css\"; a{b:url(e.png)}", {{"e.css", true, "\"e.css\""}, {"e.png", false, "url(e.png)"}}},
        // Comments and strings hold no reference.
        {"/* url(no.png) */ a{b:url(yes.png)}", {{"yes.png", false, "url(yes.png)"}}},
        {"/* not closed url(no.png)", {}},
        {"a/**/url(x.png)", {{"x.png", false, "url(x.png)"}}},
        {"a{content:\"url(no.png)\"} b{c:url(y.png)}", {{"y.png", false, "url(y.png)"}}},
        {"a{content:'it\\'s url(no.png)'}", {}},
        {"a{content:\"/*\"} b{c:url(y.png)} /* */", {{"y.png", false, "url(y.png)"}}},
        {"a{content:\"cut\n b{c:url(y.png)}", {{"y.png", false, "url(y.png)"}}},
        {"a{b:\"\\41\n url(no.png)\"}", {}},
        // data: URLs, empty ones and fragments name no file to fetch.
        {"a{b:url(data:image/png;base64,iVBOR)}", {}},
        {"a{b:url(\"DATA:text/plain,x\")}", {}},
        {"a{b:url()} c{d:url(\"\")} e{filter:url(#blur)}", {}},
        {"@import \"\";", {}},
        // A name that only ends in "url" is another function.
        {"a{b:myurl(x.png) c:-url(y.png) d:x\\ url(z.png)}", {}},
        {"@importx \"no.css\"; @import-x \"no.css\";", {}},
        {"@media print { \"no.css\" }", {}},
        // What browsers drop: blanks inside an unquoted URL, a quote or "("
        // in one, more after a quoted one, an unclosed one, a string cut by
        // a line end; what follows is read again.
        {"url(a b.png) url(c.png)", {{"c.png", false, "url(c.png)"}}},
        {"url(a\"b) url(c.png)", {{"c.png", false, "url(c.png)"}}},
        {"url(a(b) url(c.png)", {{"c.png", false, "url(c.png)"}}},
        {"url(a\\) b) url(c.png)", {{"c.png", false, "url(c.png)"}}},
        {"url(a\\\nb) url(c.png)", {{"c.png", false, "url(c.png)"}}},
        {"url(\"a\" b) url(c.png)", {{"c.png", false, "url(c.png)"}}},
        {"url(\"a\nb) url(c.png)", {{"c.png", false, "url(c.png)"}}},
        {"url(\"a\"url(c.png))", {{"c.png", false, "url(c.png)"}}},
        {"a{b:url(x.png", {}},
        {"@import \"x.css", {}},
        // @namespace names no resource; the rules after it do.
        {"@namespace svg url(http://www.w3.org/2000/svg); a{b:url(y.png)}", {{"y.png", false, "url(y.png)"}}},
        {"@namespace \"http://www.w3.org/1999/xhtml\";@import \"z.css\";", {{"z.css", true, "\"z.css\""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(described(c.css, findCssReferences(c.css)), c.references) << c.css;
}

TEST(CssReferences, ReadInPiecesFindsTheSameAtEveryCut)
{
    const std::string css =
        "@import url(\"base.css\");\n@import 'theme.css' screen;\n/* url(no.png) */\n"
        "body{background:url( img/bg\\ 1.png ) no-repeat; content:\"url(no)\"}\n"
        "@font-face{src:url(\"f.woff2\") format(\"woff2\"),url(f.woff)}\r\n"
        ".x{b:url(\\41\r\nb.gif)} .y{b:url(data:x)} .z{b:url(last.svg)}";
    const std::string whole = replacedWhole(css);
    const std::vector<Expected> expected = described(css, findCssReferences(css));
    ASSERT_EQ(expected.size(), 7u);
    for (std::size_t cut = 0; cut <= css.size(); ++cut) {
        const Streamed got = stream(css, {cut});
        EXPECT_EQ(described(css, got.references), expected) << "cut at " << cut;
        EXPECT_EQ(got.copy, whole) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < css.size(); ++cut) everyByte.push_back(cut);
    const Streamed bytewise = stream(css, everyByte);
    EXPECT_EQ(described(css, bytewise.references), expected);
    EXPECT_EQ(bytewise.copy, whole);
}

TEST(CssReferences, AReferenceLongerThanTheLimitIsSkippedAndNotHeld)
{
    const std::string longUrl(100, 'a');
    const std::string css = "a{b:url(" + longUrl + ")} c{d:url(\"" + longUrl + "\")} e{f:url(short.png)}";
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 7; cut < css.size(); cut += 7) cuts.push_back(cut);
    const Streamed got = stream(css, cuts, 32);  // holdFrom stays within 32 bytes of the end
    EXPECT_EQ(described(css, got.references), (std::vector<Expected>{{"short.png", false, "url(short.png)"}}));
    EXPECT_EQ(got.copy, "a{b:url(" + longUrl + ")} c{d:url(\"" + longUrl + "\")} e{f:[short.png]}");
    // One of exactly the limit is still reported.
    const std::string fits = "url(" + std::string(27, 'b') + ")";
    ASSERT_EQ(fits.size(), 32u);
    EXPECT_EQ(stream(fits, {10}, 32).references.size(), 1u);
    EXPECT_EQ(stream(fits + " ", {10}, 31).references.size(), 0u);
}

TEST(CssReferences, AMegabyteWithoutReferencesReportsNoneAndHoldsNothing)
{
    // Rules full of what the finder stops at: "u" in names, "@" rules,
    // comments, strings, escapes, names ending in "url".
    const std::string rule =
        "@media screen{.button-outline{font:bold 1em \"Ubuntu\",sans-serif;outline:auto;"
        "content:\"\\201C url(q)\";} /* a comment about url(x) */ .u\\:x{cursor:pointer;myurl(z)}}\n";
    std::string css;
    while (css.size() < (1u << 20)) css += rule;
    CssReferenceFinder finder;
    std::vector<CssReference> found;
    std::size_t reported = 0;
    for (std::size_t at = 0; at < css.size(); at += 4096) {
        finder.feed(std::string_view(css).substr(at, 4096), found);
        reported += found.size();
        // At most the "u" of a name that may turn out to be url(.
        EXPECT_LE(finder.fed() - finder.holdFrom(), 3u);
    }
    finder.finish();
    EXPECT_EQ(finder.holdFrom(), finder.fed());
    EXPECT_EQ(reported, 0u);
    EXPECT_EQ(finder.fed(), css.size());
}

TEST(CssReferences, StyleAttributeRangesAreThoseOfThePageText)
{
    struct AttributeCase {
        std::string_view value;
        std::string url;
        std::string_view range;
    };
    const AttributeCase cases[] = {
        {"background:url(a.png)", "a.png", "url(a.png)"},
        {"background:url(&quot;b c.png&quot;) no-repeat", "b c.png", "url(&quot;b c.png&quot;)"},
        {"background:url(q.png?x=1&amp;y=2)", "q.png?x=1&y=2", "url(q.png?x=1&amp;y=2)"},
        {"background:&#117;rl(e.png)", "e.png", "&#117;rl(e.png)"},
    };
    for (const AttributeCase& c : cases) {
        const std::vector<CssReference> found = findStyleAttributeReferences(c.value);
        ASSERT_EQ(found.size(), 1u) << c.value;
        EXPECT_EQ(found[0].url, c.url);
        EXPECT_EQ(c.value.substr(found[0].start, found[0].end - found[0].start), c.range);
    }
    EXPECT_TRUE(findStyleAttributeReferences("color:red;content:&quot;url(x)&quot;").empty());
}

TEST(CssReferences, ReplacementReadsBackAsTheUrlItCarries)
{
    const std::string urls[] = {
        "../img/a.png", "a b(c).png", "q\"uote'.png", "back\\slash", "line\nfeed\r\ttab", "\x7f" "1",
    };
    for (const bool function : {true, false}) {
        CssReference reference;
        reference.function = function;
        reference.import = !function;
        for (const std::string& url : urls) {
            const std::string written = cssReplacement(reference, url);
            const std::string css = function ? "a{b:" + written + "}" : "@import " + written + ";";
            const std::vector<CssReference> found = findCssReferences(css);
            ASSERT_EQ(found.size(), 1u) << written;
            EXPECT_EQ(found[0].url, url) << written;
            EXPECT_EQ(css.substr(found[0].start, found[0].end - found[0].start), written);
        }
    }
    CssReference plain;
    plain.function = true;
    EXPECT_EQ(cssReplacement(plain, "../a.png"), "url(\"../a.png\")");
}

TEST(CssReferences, StyleTextEndsAtItsEndTag)
{
    struct EndCase {
        std::string_view ahead;
        std::size_t length;
    };
    const EndCase cases[] = {
        {"a{b:url(x)}</style>", 11},
        {"a{}</STYLE >", 3},
        {"a{}</style/>", 3},
        {"a{}</styles></style>", 12},
        {"a{} <b> </style\n>", 8},
        {"a{}</style", std::string_view::npos},  // what follows decides
        {"a{} no end", std::string_view::npos},
    };
    for (const EndCase& c : cases) EXPECT_EQ(styleTextLength(c.ahead), c.length) << c.ahead;
}
