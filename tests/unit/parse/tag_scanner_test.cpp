#include "parse/tag_scanner.h"

#include <gtest/gtest.h>

#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "platform/files.h"
#include "store/document.h"
#include "support/records.h"
#include "tables/keyed_table.h"
#include "unit/crawl/map_fixture.h"
#include "unit/parse/recording_sink.h"

namespace {

// "{D}" in an expectation stands for the mirror directory.
// "{D}" stands for the mirror directory; "{PS}" and "{PM}" for what the
// probe of a name without known extension leaves on the screen and in the
// maps when the test host (port 80) refuses it.
std::string expand(std::string text, const std::string& dir)
{
    const std::string refused =
        "  *** Unable to connect to host: h.test (" + platform::resolveHost("h.test")->addresses.front().text() + ") on port 80";
    auto replace = [&](const std::string& mark, const std::string& by) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
    };
    replace("{D}", dir);
    replace("{PS}", refused + "\n\r    UNKNOWN:  Unknown File Extension\n\r");
    replace("{PM}", "<br>" + refused + "\n\nUnknown file extension\n");
    return text;
}

// The stretch as the tag rules define it, a tag at a time.
std::size_t stretchByTheRules(std::string_view ahead)
{
    std::size_t done = 0;
    for (;;) {
        const std::size_t open = ahead.find('<', done);
        if (open == std::string_view::npos) return ahead.size();
        const std::size_t tagStart = open + 1;
        const std::string_view rest = ahead.substr(tagStart, kTagTextSize - 1);
        std::size_t tagLength = rest.find('>');
        if (tagLength == std::string_view::npos) {
            if (rest.size() < kTagTextSize - 1) return tagStart;
            tagLength = rest.size();
        } else {
            ++tagLength;
        }
        if (tagMayCarryLink(rest.substr(0, tagLength))) return tagStart;
        done = tagStart + tagLength;
    }
}

// The stretch of unchanged text, found many bytes at a time, ends where the
// rules say, from any start: tags that may carry a link in either letter
// case, tags with "=" that may not, tags across any boundary, tags cut at
// their limit and tags that run past the text.
TEST(UnchangedStretch, EndsWhereTheTagRulesSay)
{
    const std::vector<std::string> pieces = {
        "<a href=x.html>", "<td class=\"note\">", "</td>", "<IMG SRC=y.gif>", "<img alt=\"r\" lowsrc=z>",
        "<form action=f>", "<FORM>", "<body bgcolor=1 background=b.gif>", "<BODY id=b>", "<!-- #include=\"q\" -->",
        "<table border=1>", "<p>", "words between tags ", "\n", "<", ">", "=", "r", "<br", "<hre=f>", "<sr=c>",
        "<frame src=s>", "<meta charset=\"utf-8\">", std::string(70, 'w'), std::string(1, '\0'),
        "<x " + std::string(kTagTextSize, 'y') + "=1>", "<z " + std::string(kTagTextSize - 6, 'v') + " href=>",
    };
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t count = 1 + random() % 40;
        for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        for (std::size_t from : {std::size_t{0}, std::size_t{1}, static_cast<std::size_t>(random() % text.size())}) {
            const std::string_view ahead = std::string_view(text).substr(std::min(from, text.size()));
            ASSERT_EQ(unchangedStretch(ahead), stretchByTheRules(ahead)) << "text: " << ahead.substr(0, 300);
        }
    }
}

// The filter ahead of the rules refuses no tag that a rule matches, in
// either letter case and with the attribute anywhere in the tag; and it is a
// filter: ordinary tags with "=" but no link are refused.
TEST(TagMayCarryLink, RefusesNoTagThatARuleMatches)
{
    const std::vector<std::string> names = {"a", "A", "img", "IMG", "form", "Form", "body", "BODY", "frame",
                                            "FRAME", "base", "!--", "td", "table", "", "hr", "script"};
    const std::vector<std::string> blanks = {" ", "  ", "\t", "\n", ""};
    const std::vector<std::string> words = {"href", "HREF", "hRef", "src", "SRC", "lowsrc", "action", "ACTION",
                                            "background", "#include", "class", "=", "\"", "x.html", "r", "sr",
                                            "hre", "f", ">", "-->"};
    std::mt19937 random(7);
    const auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string tag = pick(names) + pick(blanks);
        const std::size_t count = random() % 6;
        for (std::size_t i = 0; i < count; ++i) tag += pick(words) + (random() % 2 ? "=" : "") + pick(blanks);
        if (!tagMatchesARule(tag)) continue;
        ++matched;
        ASSERT_TRUE(tagMayCarryLink(tag)) << "tag: " << tag;
    }
    EXPECT_GT(matched, 1000);  // the draw reached the rules often enough to say something
    for (const char* plain : {"td class=\"note\">", "table border=1>", "meta charset=\"utf-8\">", "p>"})
        EXPECT_FALSE(tagMayCarryLink(plain)) << plain;
}

TEST(FindAttribute, PositionsAndTheEmptyValueRepair)
{
    struct Case {
        const char* text;
        const char* tag;
        const char* attribute;
        int found;
        AttributePositions at;
        const char* textAfter;  // null: unchanged
    };
    const Case cases[] = {
        // valueStart, linkStart, linkEnd, valueEnd, restStart
        {"A HREF=foo/bar.html#sec NAME=x>", "", "href", 1, {7, 7, 19, 23, 24}, nullptr},
        {"a href = \" x.html\" >", "", "href", 1, {8, 11, 17, 17, 19}, nullptr},
        {"a href=\"\">", "", "href", 1, {7, 9, 9, 9, 9}, nullptr},
        {"a href=>", "", "href", 1, {7, 8, 8, 8, 8}, "a href=\">"},
        {"a href= > x", "a", "href", 1, {7, 9, 9, 9, 9}, "a href= \">x"},
        {"IMG SRC='x.gif'>", "", "src", 1, {8, 8, 15, 15, 15}, nullptr},
        {"img lowsrc=a.gif src=b.gif>", "", "src", 1, {11, 11, 16, 16, 17}, nullptr},
        {"A HREF NAME=y>", "a", "href", 1, {12, 12, 13, 13, 13}, nullptr},
        {"a href=#top>", "", "href", 1, {7, 7, 7, 11, 11}, nullptr},
        {"a href=x", "", "href", 1, {7, 7, 8, 8, 8}, nullptr},
        {"a href=", "", "href", 1, {7, 7, 7, 7, 7}, nullptr},
        {"a name=x>", "", "href", 0, {}, nullptr},
        {"a href>", "", "href", 0, {}, nullptr},
        {"body>", "body", "background", 0, {}, nullptr},
        {"frameset rows=2 src=x>", "frame", "src", 0, {}, nullptr},
        {"!--#include virtual=\"x.html\" -->", "!--", "#include", 0, {}, nullptr},
        {"!-- #include virtual=\"x.html\" -->", "!--", "#include", 1, {21, 22, 28, 28, 30}, nullptr},
        {"href=x>", "", "href", 0, {}, nullptr},  // no blank: the whole text is the name
        {"img src=a.gif ISMAP alt=x>", "img", "ismap", '>', {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        AttributePositions at{1, 1, 1, 1, 1};
        const char separator = c.found == '>' ? '>' : '=';
        const int expected = c.found == '>' ? 1 : c.found;
        ASSERT_EQ(findAttribute(text, c.tag, c.attribute, separator, at), expected);
        EXPECT_EQ(text, c.textAfter ? c.textAfter : c.text);
        if (c.found == '>') continue;  // positions past the separator are not used there
        EXPECT_EQ(at.valueStart, c.at.valueStart);
        EXPECT_EQ(at.linkStart, c.at.linkStart);
        EXPECT_EQ(at.linkEnd, c.at.linkEnd);
        EXPECT_EQ(at.valueEnd, c.at.valueEnd);
        EXPECT_EQ(at.restStart, c.at.restStart);
    }
}

class ScanTagTest : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        ASSERT_EQ(dispatchLink("http://h.test/a/b.html", kLinkHypertext), DispatchQueued);
        settings.restrictedhost = "h.test";
        tableAdd(RestrictionList, "http://h.test/private/", "http://h.test/private/", Deny);
        takeMaps();
        term().take();
    }

    struct Scan {
        std::string copy;
        std::size_t taken = 0;
        std::string rest;  // what the body holds after the tag
    };
    // Runs scanTag on a body holding text, as after its "<".
    Scan scan(const std::string& text)
    {
        UrlRecord& document = *HypertextQueue.front();
        document.BodyFile = fileHolding(text);
        platform::FileHandle copy = platform::openTemporaryFile();
        Scan result;
        TagRoom room;
        result.taken = scanTag(document, copy.get(), linkDispatch(), room);
        result.rest = restOf(document.BodyFile.get());
        document.BodyFile.reset();
        result.copy = wholeOf(copy.get());
        return result;
    }
};

// One tag each: what the local copy receives, what the screen log shows and
// the line dispatch writes to the local map (which tells its result: an entry
// for a queued link, the absolute URL for a refused one, nothing for an
// empty link or a tag without one).
TEST_F(ScanTagTest, TagsRewrittenAsDispatchDecides)
{
    struct Case {
        const char* tag;
        bool removerestricted;
        const char* copy;
        const char* screen;
        const char* map;
    };
    const char* const none = "";
    const Case cases[] = {
        {"A HREF=foo/bar.html#sec NAME=x>", true, "A HREF=\"foo/bar.html#sec\" NAME=x>", "    LINK:     foo/bar.html\n\r",
         "<li>Link: <a href=\"#{D}/h.test/a/foo/bar.html\"><b>foo/bar.html</b></a>\n"},
        {"IMG SRC=pic.gif>", true, "IMG SRC=\"pic.gif\">", "    IMAGE:    pic.gif\n\r",
         "<li>Image: <a href=\"#{D}/h.test/a/pic.gif\"><b>pic.gif</b></a>\n"},
        {"a href=>", true, "a href=\"\">", "    LINK:     (self reference)\n\r", none},
        {"a href=\"\">", true, "a href=\"\">", "    LINK:     (self reference)\n\r", none},
        {"img lowsrc=low.gif src=high.gif>", true, "img lowsrc=\"low.gif\" src=high.gif>", "    IMAGE:    low.gif\n\r",
         "<li>Image: <a href=\"#{D}/h.test/a/low.gif\"><b>low.gif</b></a>\n"},
        // Single quotes are part of the value; the local name has "_" for them.
        {"IMG SRC='q.gif'>", true, "IMG SRC=\"_q.gif_\">", "{PS}    IMAGE:    _q.gif_\n\r",
         "<li>Image: {PM}<a href=\"#{D}/h.test/a/_q.gif_\"><b>_q.gif_</b></a>\n"},
        {"A NAME=top HREF=n.html>", true, "A NAME=top HREF=\"n.html\">", "    LINK:     n.html\n\r",
         "<li>Link: <a href=\"#{D}/h.test/a/n.html\"><b>n.html</b></a>\n"},
        {"A HREF NAME=y>", true, "A HREF NAME=\"y\">", "{PS}    LINK:     y\n\r",
         "<li>Link: {PM}<a href=\"#{D}/h.test/a/y\"><b>y</b></a>\n"},
        {"frame src=f.html>", true, "frame src=\"f.html\">", "    LINK:     f.html\n\r",
         "<li>Link: <a href=\"#{D}/h.test/a/f.html\"><b>f.html</b></a>\n"},
        {"iframe src=if.html>", true, "iframe src=\"if.html\">", "    LINK:     if.html\n\r",
         "<li>Link: <a href=\"#{D}/h.test/a/if.html\"><b>if.html</b></a>\n"},
        {"script src=s.js>", true, "script src=\"s.js\">", "    RESOURCE: s.js\n\r",
         "<li>Resource: <a href=\"#{D}/h.test/a/s.js\"><b>s.js</b></a>\n"},
        {"frameset rows=2>", true, "frameset rows=2>", none, none},
        {"br>", true, "br>", none, none},
        {"!-- #include virtual=\"inc.html\" -->", true, "!-- #include virtual=\"inc.html\" -->",
         "    LINK:     inc.html\n\r", "<li>Link: <a href=\"#{D}/h.test/a/inc.html\"><b>inc.html</b></a>\n"},
        {"!--#include virtual=\"inc2.html\" -->", true, "!--#include virtual=\"inc2.html\" -->", none, none},
        {"!-- see href=old.html -->", true, "!-- see href=\"old.html\" -->", "    LINK:     old.html\n\r",
         "<li>Link: <a href=\"#{D}/h.test/a/old.html\"><b>old.html</b></a>\n"},
        {"BODY BGCOLOR=white BACKGROUND=bg.gif>", true, "BODY BGCOLOR=white BACKGROUND=\"bg.gif\">",
         "    IMAGE:    bg.gif\n\r", "<li>Image: <a href=\"#{D}/h.test/a/bg.gif\"><b>bg.gif</b></a>\n"},
        {"TABLE BACKGROUND=t.gif>", true, "TABLE BACKGROUND=t.gif>", none, none},
        {"BASE HREF=/top/>", true, "!-- BASE HREF=/top/> -->", none, none},
        {"form action=q.cgi method=post>", true, "form action=\"http://h.test/a/q.cgi\" method=post>", none, none},
        {"form action=\"\">", true, "form action=\"http://h.test/a/b.html\">", none, none},
        {"form action=#go>", true, "form action=\"http://h.test/a/b.html#go\">", none, none},
        {"form action=\"javascript:send()\">", true, "form action=\"javascript:send()\">", none, none},

        // Refused links: removed with removerestricted, kept absolute without.
        {"a href=http://other.test/x.html name=y>", true, "a name=y>", "    LINK:     http://other.test/x.html\n\r",
         "<li>Link: <a href=\"http://other.test/x.html\">http://other.test/x.html</a>\n"},
        {"a class=\"nav-logo\" HREF = \"http://other.test/x.html\">", true, "a class=\"nav-logo\">",
         "    LINK:     http://other.test/x.html\n\r",
         "<li>Link: <a href=\"http://other.test/x.html\">http://other.test/x.html</a>\n"},
        {"a href=http://other.test/x.html#s name=y>", false, "a href=\"http://other.test/x.html#s\" name=y>",
         "    LINK:     http://other.test/x.html\n\r",
         "<li>Link: <a href=\"http://other.test/x.html\">http://other.test/x.html</a>\n"},
        {"a href=/private/p.html>", false, "a href=\"http://h.test/private/p.html\">",
         "    LINK:     http://h.test/private/p.html\n\r",
         "<li>Link: <a href=\"http://h.test/private/p.html\">http://h.test/private/p.html</a>\n"},
        {"link rel=canonical href=http://other.test/x.html>", true, "link rel=canonical href=\"\">",
         "    LINK:     http://other.test/x.html\n\r",
         "<li>Link: <a href=\"http://other.test/x.html\">http://other.test/x.html</a>\n"},
        {"AREA shape=rect href=http://other.test/x.html>", true, "AREA shape=rect href=\"\">",
         "    LINK:     http://other.test/x.html\n\r",
         "<li>Link: <a href=\"http://other.test/x.html\">http://other.test/x.html</a>\n"},
        {"img src=/private/x.gif alt=y>", true, "img src=\"\" alt=y>", "    IMAGE:    http://h.test/private/x.gif\n\r",
         "<li>Image: <a href=\"http://h.test/private/x.gif\">http://h.test/private/x.gif</a>\n"},
        {"img src=/private/x.gif alt=y>", false, "img src=\"/private/x.gif\" alt=y>",
         "    IMAGE:    http://h.test/private/x.gif\n\r",
         "<li>Image: <a href=\"http://h.test/private/x.gif\">http://h.test/private/x.gif</a>\n"},
        // A refused requisite is treated as a refused image: emptied, or
        // left as written.
        {"script src=/private/s.js defer>", true, "script src=\"\" defer>",
         "    RESOURCE: http://h.test/private/s.js\n\r",
         "<li>Resource: <a href=\"http://h.test/private/s.js\">http://h.test/private/s.js</a>\n"},
        {"link rel=stylesheet href=/private/s.css>", false, "link rel=stylesheet href=\"/private/s.css\">",
         "    RESOURCE: http://h.test/private/s.css\n\r",
         "<li>Resource: <a href=\"http://h.test/private/s.css\">http://h.test/private/s.css</a>\n"},
        // A refused link in a comment leaves the comment closed.
        {"!-- see href=http://other.test/c.html -->", true, "!-- see href=\"\" -->",
         "    LINK:     http://other.test/c.html\n\r",
         "<li>Link: <a href=\"http://other.test/c.html\">http://other.test/c.html</a>\n"},
        // Schemes the crawl does not follow stay exactly as written, and the
        // map shows a script as text, never as a link.
        {"a href=\"javascript:history.back()\">", false, "a href=\"javascript:history.back()\">",
         "    LINK:     javascript://h.test:80/a/history.back()\n\r",
         "<li>Service: javascript://h.test:80/a/history.back()\n"},
        {"a href=\"javascript:history.back()\">", true, "a>", "    LINK:     javascript://h.test:80/a/history.back()\n\r",
         "<li>Service: javascript://h.test:80/a/history.back()\n"},
        {"a href=mailto:web@h.test>", false, "a href=\"mailto:web@h.test\">", "    LINK:     mailto:web@h.test\n\r",
         "<li>Service: <a href=\"mailto:web@h.test\">mailto:web@h.test</a>\n"},
        {"a href=tel:+4912345>", false, "a href=\"tel:+4912345\">", "    LINK:     tel://h.test:80/a/+4912345\n\r",
         "<li>Service: tel://h.test:80/a/+4912345\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.removerestricted ? " (removerestricted)" : ""));
        settings.removerestricted = c.removerestricted ? 1 : 0;
        const Scan result = scan(c.tag);
        EXPECT_EQ(result.copy, c.copy);
        EXPECT_EQ(result.taken, std::string(c.tag).size());
        EXPECT_EQ(term().take(), expand(c.screen, dir()));
        EXPECT_EQ(takeMaps().local, expand(c.map, dir()));
    }
}

TEST_F(ScanTagTest, OnlyTheTagIsTakenFromTheBody)
{
    const Scan result = scan("b class=x>bold</b> more");
    EXPECT_EQ(result.copy, "b class=x>");
    EXPECT_EQ(result.taken, 10u);
    EXPECT_EQ(result.rest, "bold</b> more");
}

// Input no page should hold still gives the same characters back (or the
// link rewritten) and never reads or writes past a buffer (sanitizer build).
TEST_F(ScanTagTest, BadInputComesOutSane)
{
    settings.removerestricted = 0;

    // A "<" that starts no tag: the text up to the next ">" comes back as it was.
    Scan r = scan(" b and c > d");
    EXPECT_EQ(r.copy, " b and c >");
    EXPECT_EQ(r.rest, " d");

    // The body ends inside a tag: the rules apply to what there is.
    r = scan("a href=tail.html");
    EXPECT_EQ(r.copy, "a href=\"tail.html\" ");
    r = scan("img src=");
    EXPECT_EQ(r.copy, "img src=\"\" ");

    // A tag longer than its buffer is cut at 8191 bytes; the rest stays in the body.
    const std::string longTag = "p title=" + std::string(9000, 'x') + ">after";
    r = scan(longTag);
    EXPECT_EQ(r.taken, kTagTextSize - 1);
    EXPECT_EQ(r.copy, longTag.substr(0, kTagTextSize - 1));
    EXPECT_EQ(r.rest, longTag.substr(kTagTextSize - 1));

    // Binary bytes and NULs are data: a tag without a link comes back byte for byte.
    const std::string binary = std::string("p \x01\xff\0\x7f=\x80\0\0", 11) + ">";
    r = scan(binary);
    EXPECT_EQ(r.copy, binary);
    // A NUL inside a link is part of the URL it names, as "%00" (whose
    // local name has "_" for the "%").
    r = scan(std::string("a href=b\0in.html>", 17));
    EXPECT_EQ(r.taken, 17u);
    EXPECT_EQ(r.copy, "a href=\"b_00in.html\">");

    // Unquoted and single-quoted values come out double-quoted.
    r = scan("a href='it''s.html'>");
    EXPECT_EQ(r.copy, "a href=\"_it__s.html_\">");
}

// A tag that runs past its buffer and carries a link is rewritten whole or
// not at all: its tail is dropped up to its ">", the tag closed, so no part of
// it shows as page text and the text after it comes through. A link cut by
// the buffer is refused unread (what was read of it is another URL) and
// removed in either mode; attributes after a whole link, which may stop
// inside a quote, go with the tail.
TEST_F(ScanTagTest, ATagLongerThanItsBufferComesOutClosed)
{
    const std::string longLink = std::string(10000, 'L') + "0000.html";
    const std::string megabyte(1 << 20, 'q');
    struct Case {
        const char* why;
        std::string tag;
        std::string copy;
        std::string rest;
        bool queued;
    };
    const Case cases[] = {
        {"a 10,000-character link", "a href=\"" + longLink + "\">l</a> after", "a>", "l</a> after", false},
        {"an image", "img src=\"" + longLink + "\" alt=x>after", "img src=\"\">", "after", false},
        {"a comment", "!-- see href=" + longLink + " -->after", "!-- see href=\"\" -->", "after", false},
        {"an unterminated quote after the link", "a href=\"q.html\" title=\"" + megabyte + ">l</a><p>after</p>",
         "a href=\"q.html\">", "l</a><p>after</p>", true},
        {"an unterminated quote in the link", "a href=\"" + megabyte + ">l</a> after", "a>", "l</a> after", false},
        {"a tag that runs to the end of the body", "a href=\"" + megabyte, "a>", "", false},
    };
    for (const int removerestricted : {0, 1}) {
        settings.removerestricted = removerestricted;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + " removerestricted " + std::to_string(removerestricted));
            const std::size_t queued = HypertextQueue.size();
            const Scan r = scan(c.tag);
            EXPECT_EQ(r.copy, c.copy);
            EXPECT_EQ(r.rest, c.rest);
            EXPECT_EQ(r.taken, c.tag.size() - c.rest.size());
            if (c.queued) {
                EXPECT_EQ(takeMaps().local, expand("<li>Link: <a href=\"#{D}/h.test/a/q.html\"><b>q.html</b></a>\n", dir()));
            } else {
                EXPECT_EQ(takeMaps().local, "");
                EXPECT_EQ(HypertextQueue.size(), queued);
            }
            term().take();
        }
    }
}

// A link whose remote path would not fit a record is refused whole: stored
// cut it would name, and fetch, another URL.
TEST_F(ScanTagTest, LinksTooLongForARecordAreRefusedAsWritten)
{
    settings.removerestricted = 0;
    const std::string path = "/s?q=" + std::string(260, 'x');
    // The absolute URL is written back as a value: its "&" as "&amp;".
    Scan r = scan("a href=\"" + path + "&page=1\">");
    EXPECT_EQ(r.copy, "a href=\"http://h.test" + path + "&amp;page=1\">");
    EXPECT_EQ(takeMaps().local, "<li>Link: <a href=\"http://h.test" + path + "&amp;page=1\">http://h.test" + path +
                                    "&amp;page=1</a>\n");
    r = scan("a href=\"" + path + "&page=2\">");
    EXPECT_EQ(r.copy, "a href=\"http://h.test" + path + "&amp;page=2\">");
    EXPECT_NE(takeMaps().local.find("&amp;page=2\">"), std::string::npos);
    EXPECT_EQ(HypertextQueue.size(), 1u);  // neither was queued

    // Too long for the replacement even as an absolute URL: written as found.
    const std::string longer = "/" + std::string(500, 'y') + ".html";
    r = scan("a href=" + longer + ">");
    EXPECT_EQ(r.copy, "a href=\"" + longer + "\">");
    EXPECT_EQ(takeMaps().local,
              "<li>Link: <a href=\"http://h.test" + longer + "\">http://h.test" + longer + "</a>\n");

    settings.removerestricted = 1;
    r = scan("img src=\"" + longer + "\" alt=x>");
    EXPECT_EQ(r.copy, "img src=\"\" alt=x>");
    EXPECT_EQ(ImageQueue.size(), 0u);

    // A path of exactly 255 characters still fits.
    const std::string fits = "/" + std::string(254, 'z');
    r = scan("a href=" + fits + ">");
    EXPECT_EQ(HypertextQueue.size(), 2u);
}

// The scanner without a crawl behind it: each tag's link goes to the sink as
// written (without its fragment) with its kind and the document it was found
// in, and the copy carries what the sink answers. A form's action is asked
// for its absolute form instead and is never reported as a link.
class ScanTagToASink : public MapFixture {
protected:
    struct Scanned {
        std::string copy;
        std::string rest;  // what the body holds after the tag
        std::size_t taken = 0;
    };
    // Runs scanTag on a body holding text, as after its "<", in document.
    static Scanned scan(const std::string& text, UrlRecord& document, RecordingSink& sink)
    {
        document.BodyFile = fileHolding(text);
        platform::FileHandle copy = platform::openTemporaryFile();
        TagRoom room;
        Scanned scanned;
        scanned.taken = scanTag(document, copy.get(), sink, room);
        scanned.rest = restOf(document.BodyFile.get());
        scanned.copy = wholeOf(copy.get());
        return scanned;
    }
    // The links reported as found in document, text and kind.
    static std::vector<RecordingSink::Reported> foundIn(const UrlRecord& document,
                                                        const std::vector<std::pair<std::string, int>>& links)
    {
        std::vector<RecordingSink::Reported> reported;
        for (const auto& [text, kind] : links) reported.push_back({text, kind, &document});
        return reported;
    }
};

TEST_F(ScanTagToASink, EachLinkIsReportedAndTheCopyCarriesTheAnswer)
{
    const RecordingSink::Answer refused{LinkOutcome::Refused, "http://h.test/abs.html"};
    struct Case {
        const char* tag;
        bool removerestricted;
        std::vector<std::pair<std::string, int>> reported;
        std::vector<std::string> actions;
        const char* copy;
    };
    const Case cases[] = {
        {"A HREF=foo.html#sec NAME=x>", false, {{"foo.html", kLinkHypertext}}, {},
         "A HREF=\"local:foo.html#sec\" NAME=x>"},
        {"IMG SRC=pic.gif>", false, {{"pic.gif", kLinkImage}}, {}, "IMG SRC=\"local:pic.gif\">"},
        {"frame src=f.html>", false, {{"f.html", kLinkHypertext}}, {}, "frame src=\"local:f.html\">"},
        {"BODY BACKGROUND=bg.gif>", false, {{"bg.gif", kLinkImage}}, {}, "BODY BACKGROUND=\"local:bg.gif\">"},
        {"a href=refused.html>", false, {{"refused.html", kLinkHypertext}}, {}, "a href=\"http://h.test/abs.html\">"},
        {"a href=refused.html>", true, {{"refused.html", kLinkHypertext}}, {}, "a>"},
        {"img src=refused.html alt=y>", false, {{"refused.html", kLinkImage}}, {}, "img src=\"refused.html\" alt=y>"},
        {"img src=refused.html alt=y>", true, {{"refused.html", kLinkImage}}, {}, "img src=\"\" alt=y>"},
        {"form action=q.cgi method=post>", false, {}, {"q.cgi"}, "form action=\"http://h.test/q.cgi\" method=post>"},
        {"form action=none.cgi>", false, {}, {"none.cgi"}, "form action=none.cgi>"},
        {"BASE HREF=/top/>", false, {}, {}, "!-- BASE HREF=/top/> -->"},
        {"p class=x>", false, {}, {}, "p class=x>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        settings.removerestricted = c.removerestricted;
        RecordingSink sink;
        sink.answers["refused.html"] = refused;
        sink.absoluteActions["q.cgi"] = "http://h.test/q.cgi";
        UrlRecord document;
        EXPECT_EQ(scan(c.tag, document, sink).copy, c.copy);
        EXPECT_EQ(sink.links, foundIn(document, c.reported));
        EXPECT_EQ(sink.actions, c.actions);
    }
}

// Every attribute that names what a page shows or needs: each link of a tag
// reported with its kind (the other attributes before the rule's link),
// each rewritten where it stands with every other byte of the tag kept.
// Character references are decoded for the sink and a value written anew is
// encoded again; a value left alone stays as it was written.
TEST_F(ScanTagToASink, EveryLinkOfEveryAttributeIsReportedAndRewritten)
{
    using Links = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* tag;
        Links reported;
        const char* copy;
    };
    const Case cases[] = {
        // <link>: what rel says; a list in any case, else a document.
        {"link rel=stylesheet href=s.css>", {{"s.css", kLinkStylesheet}}, "link rel=stylesheet href=\"local:s.css\">"},
        {"LINK REL=\"Alternate StyleSheet\" HREF=\"t.css\">", {{"t.css", kLinkStylesheet}},
         "LINK REL=\"Alternate StyleSheet\" HREF=\"local:t.css\">"},
        {"link rel=\"shortcut icon\" href=f.ico>", {{"f.ico", kLinkRequisite}},
         "link rel=\"shortcut icon\" href=\"local:f.ico\">"},
        {"link rel=preload href=font.woff2 as=font>", {{"font.woff2", kLinkRequisite}},
         "link rel=preload href=\"local:font.woff2\" as=font>"},
        {"link rel=modulepreload href=m.js>", {{"m.js", kLinkRequisite}}, "link rel=modulepreload href=\"local:m.js\">"},
        {"link rel=manifest href=app.webmanifest>", {{"app.webmanifest", kLinkRequisite}},
         "link rel=manifest href=\"local:app.webmanifest\">"},
        {"link rel=canonical href=c.html>", {{"c.html", kLinkHypertext}}, "link rel=canonical href=\"local:c.html\">"},
        {"link rel=\"next\" href=n.html>", {{"n.html", kLinkHypertext}}, "link rel=\"next\" href=\"local:n.html\">"},
        {"link href=x.html>", {{"x.html", kLinkHypertext}}, "link href=\"local:x.html\">"},
        // Scripts and media are requisites; an iframe shows a document.
        {"script src=app.js>", {{"app.js", kLinkRequisite}}, "script src=\"local:app.js\">"},
        {"iframe src=inner.html>", {{"inner.html", kLinkHypertext}}, "iframe src=\"local:inner.html\">"},
        {"video src=v.mp4 poster=p.jpg>", {{"p.jpg", kLinkImage}, {"v.mp4", kLinkRequisite}},
         "video src=\"local:v.mp4\" poster=\"local:p.jpg\">"},
        {"audio src=a.ogg>", {{"a.ogg", kLinkRequisite}}, "audio src=\"local:a.ogg\">"},
        {"source src=v.webm type=video/webm>", {{"v.webm", kLinkRequisite}},
         "source src=\"local:v.webm\" type=video/webm>"},
        {"track src=subs.vtt>", {{"subs.vtt", kLinkRequisite}}, "track src=\"local:subs.vtt\">"},
        {"embed src=movie.swf>", {{"movie.swf", kLinkRequisite}}, "embed src=\"local:movie.swf\">"},
        {"object type=image/svg+xml data=d.svg>", {{"d.svg", kLinkRequisite}},
         "object type=image/svg+xml data=\"local:d.svg\">"},
        // srcset: every candidate, its descriptors kept; src and the lazy
        // attributes beside it each reported.
        {"img srcset=\"a.png 1x, b.png 2x\" src=a.png>", {{"a.png", kLinkImage}, {"b.png", kLinkImage},
                                                          {"a.png", kLinkImage}},
         "img srcset=\"local:a.png 1x, local:b.png 2x\" src=\"local:a.png\">"},
        {"source srcset='w.webp 300w,x.webp 600w' sizes=\"50vw\">", {{"w.webp", kLinkImage}, {"x.webp", kLinkImage}},
         "source srcset='local:w.webp 300w,local:x.webp 600w' sizes=\"50vw\">"},
        {"img src=blank.gif data-src=real.jpg data-srcset=\"r1.jpg 1x,r2.jpg 2x\" alt=x>",
         {{"real.jpg", kLinkImage}, {"r1.jpg", kLinkImage}, {"r2.jpg", kLinkImage}, {"blank.gif", kLinkImage}},
         "img src=\"local:blank.gif\" data-src=\"local:real.jpg\" data-srcset=\"local:r1.jpg 1x,local:r2.jpg 2x\" "
         "alt=x>"},
        {"div srcset=\"no.png 1x\">", {}, "div srcset=\"no.png 1x\">"},
        {"div poster=no.jpg>", {}, "div poster=no.jpg>"},
        // A style attribute's url()s, the rest of its text as it was.
        {"div style=\"background: url(bg.png) no-repeat; color: red\">", {{"bg.png", kLinkRequisite}},
         "div style=\"background: url(&quot;local:bg.png&quot;) no-repeat; color: red\">"},
        {"p style='background:url(\"q.png\")'>", {{"q.png", kLinkRequisite}},
         "p style='background:url(\"local:q.png\")'>"},
        {"span style=\"color: red\">", {}, "span style=\"color: red\">"},
        {"DIV STYLE=\"background:URL(u.png)\" DATA-SRC=d.png>", {{"u.png", kLinkRequisite}, {"d.png", kLinkImage}},
         "DIV STYLE=\"background:url(&quot;local:u.png&quot;)\" DATA-SRC=\"local:d.png\">"},
        {"IMG SRCSET=\"x.png 2x\">", {{"x.png", kLinkImage}}, "IMG SRCSET=\"local:x.png 2x\">"},
        // A refresh's URL; its delay and everything else kept.
        {"meta http-equiv=\"refresh\" content=\"5; url=next.html\">", {{"next.html", kLinkHypertext}},
         "meta http-equiv=\"refresh\" content=\"5; url=local:next.html\">"},
        {"META HTTP-EQUIV=Refresh CONTENT=\"0;URL='later.html#top'\">", {{"later.html", kLinkHypertext}},
         "META HTTP-EQUIV=Refresh CONTENT=\"0;URL='local:later.html#top'\">"},
        {"meta http-equiv=refresh content=30>", {}, "meta http-equiv=refresh content=30>"},
        {"meta name=description content=\"url=no.html\">", {}, "meta name=description content=\"url=no.html\">"},
        // Character references are decoded before a link is reported, and the
        // rewritten value written as a value: "&" as "&amp;". "&#35;" is a
        // "#" as a browser reads it, its fragment kept as written; "&#38;"
        // holds a "#" but is none. An untouched value keeps every byte.
        {"a href=\"q.html?page=2&amp;sort=asc#r\">", {{"q.html?page=2&sort=asc", kLinkHypertext}},
         "a href=\"local:q.html?page=2&amp;sort=asc#r\">"},
        {"a href=\"tag&#35;1.html\">", {{"tag", kLinkHypertext}}, "a href=\"local:tag&#35;1.html\">"},
        {"a href=\"q?a=1&#38;b=2\">", {{"q?a=1&b=2", kLinkHypertext}}, "a href=\"local:q?a=1&amp;b=2\">"},
        {"a href=\"mailto:list&#64;h.test\">", {{"mailto:list@h.test", kLinkHypertext}},
         "a href=\"local:mailto:list@h.test\">"},
        {"img srcset=\"s.png?a=1&amp;b=2 2x\">", {{"s.png?a=1&b=2", kLinkImage}},
         "img srcset=\"local:s.png?a=1&amp;b=2 2x\">"},
        {"img src=\"kept.gif?a=1&amp;b=2\" alt=y>", {{"kept.gif?a=1&b=2", kLinkImage}},
         "img src=\"kept.gif?a=1&amp;b=2\" alt=y>"},
        // A comment's words are no attributes.
        {"!-- style=\"background:url(c.png)\" -->", {}, "!-- style=\"background:url(c.png)\" -->"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        settings.removerestricted = 0;
        RecordingSink sink;
        sink.answers["kept.gif?a=1&b=2"] = {LinkOutcome::Refused, "http://h.test/kept.gif?a=1&b=2"};
        UrlRecord document;
        EXPECT_EQ(scan(c.tag, document, sink).copy, c.copy);
        EXPECT_EQ(sink.links, foundIn(document, c.reported));
    }
}

// A <style> element's text is a stylesheet: its references are reported
// (an @import as a stylesheet) and rewritten, the text around them and the
// end tag kept, and the page goes on after it. Its text ends at "</style"
// whatever CSS would make of it.
TEST_F(ScanTagToASink, AStyleElementsTextIsReadAsAStylesheet)
{
    struct Case {
        std::string body;  // after the "<"
        std::vector<std::pair<std::string, int>> reported;
        std::string copy;
        std::string rest;
    };
    const std::string longRule = "p{margin:0}" + std::string(40000, ' ');
    const Case cases[] = {
        {"style>@import \"base.css\";\nh1{background:url(h.png)}</style><p>", {{"base.css", kLinkStylesheet},
                                                                              {"h.png", kLinkRequisite}},
         "style>@import \"local:base.css\";\nh1{background:url(\"local:h.png\")}</style>", "<p>"},
        {"STYLE type=text/css>a > b{}</STYLE >x", {}, "STYLE type=text/css>a > b{}</STYLE >", "x"},
        {"style>/* </styles */ a{b:url(c.png)}</style>", {{"c.png", kLinkRequisite}},
         "style>/* </styles */ a{b:url(\"local:c.png\")}</style>", ""},
        // The end tag inside a comment still ends the text, as browsers read it.
        {"style>/* </style> */", {}, "style>/* </style>", " */"},
        // A url() split where a piece of the read ends.
        {"style>" + longRule + "i{background:url(far.png)}</style>", {{"far.png", kLinkRequisite}},
         "style>" + longRule + "i{background:url(\"local:far.png\")}</style>", ""},
        {"style>a{b:url(end.png)}", {{"end.png", kLinkRequisite}}, "style>a{b:url(\"local:end.png\")}", ""},
        // A "<style>" in a script's text ends with the script: the page goes on.
        {"style>\" + css;</script><a href=x.html>", {}, "style>\" + css;</script>", "<a href=x.html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        RecordingSink sink;
        UrlRecord document;
        const Scanned scanned = scan(c.body, document, sink);
        EXPECT_EQ(sink.links, foundIn(document, c.reported));
        EXPECT_EQ(scanned.copy, c.copy);
        EXPECT_EQ(scanned.rest, c.rest);
        EXPECT_EQ(scanned.taken, c.body.size() - c.rest.size());
    }
}

// The scanner's core reads and writes no file: a tag text in, the copy's
// text out, with the link the screen log is to show. A tag cut at its limit
// that a rule takes comes out closed, and its rest in the body is the
// reader's to drop; one that no rule takes goes on in the text after it.
TEST(RewriteTag, GivesTheCopysTextAndTheLinkToShow)
{
    const std::string longText(kTagTextSize, 't');
    const auto cut = [](const std::string& tag) { return tag.substr(0, kTagTextSize - 1); };
    struct Case {
        std::string tag;
        bool removeRefused;
        std::string text;
        int linkKind;
        std::string replacement;
        bool restDropped;
    };
    const Case cases[] = {
        {"a href=x.html#s>", false, "a href=\"local:x.html#s\">", kLinkHypertext, "local:x.html", false},
        {"IMG SRC=refused.gif ALT=y>", true, "IMG SRC=\"\" ALT=y>", kLinkImage, "http://h.test/refused.gif", false},
        {"IMG SRC=refused.gif ALT=y>", false, "IMG SRC=\"refused.gif\" ALT=y>", kLinkImage,
         "http://h.test/refused.gif", false},
        {"p class=x>", true, "p class=x>", 0, "", false},
        {"base href=/top/>", true, "!-- base href=/top/> -->", 0, "", false},
        {"form action=\"\">", true, "form action=\"http://h.test/a/b.html\">", 0, "", false},
        {cut("a href=q.html title=\"" + longText), true, "a href=\"local:q.html\">", kLinkHypertext, "local:q.html",
         true},
        {cut("!-- see href=c.html " + longText), true, "!-- see href=\"local:c.html\" -->", kLinkHypertext,
         "local:c.html", true},
        // Cut inside the link: refused unread, so nothing is shown.
        {cut("a href=" + longText), false, "a>", 0, "", true},
        {cut("p title=" + longText), true, cut("p title=" + longText), 0, "", false},
    };
    UrlRecord document;
    setUrlField(document.Service, "http:");
    setUrlField(document.Server, "h.test");
    setUrlField(document.Port, 80);
    setUrlField(document.OldPath, "/a/b.html");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.substr(0, 60));
        RecordingSink sink;
        sink.answers["refused.gif"] = {LinkOutcome::Refused, "http://h.test/refused.gif"};
        TagRewrite rewrite;
        rewrite.linkKind = 9;  // what an earlier tag left must not show
        rewrite.replacement = "earlier";
        EXPECT_EQ(restOfTagIsDropped(c.tag), c.restDropped);
        rewriteTag(c.tag, document, sink, c.removeRefused, rewrite);
        EXPECT_EQ(rewrite.text, c.text);
        EXPECT_EQ(rewrite.linkKind, c.linkKind);
        EXPECT_EQ(rewrite.replacement.str(), c.replacement);
    }
}

}  // namespace

namespace {

// Tags made of the words the rules are written in, the words around them
// in real pages, near misses and stray bytes, in any letter case.
std::string randomTag(std::mt19937& random)
{
    static const std::vector<std::string> words = {
        "a", "img", "base", "form", "frame", "iframe", "body", "!--", "area", "link", "script", "applet", "object",
        "embed", "input", "td", "meta", "href", "src", "lowsrc", "dynsrc", "action", "background", "#include",
        "code", "codebase", "data", "usemap", "longdesc", "cite", "poster", "archive", "class", "hre", "sr", "rc",
        "style", "srcset", "data-src", "data-srcset", "video", "source", "meta", "http-equiv", "refresh", "content",
        "rel", "stylesheet", "sty", "le", "'",
        "ef", "h", "r", "s", "f", "b", "!", "-", "=", "=", "\"", "'", ">", " ", " ", "\t", "\n", "x.html", "#",
    };
    static const std::vector<std::string> names = {"a",     "img",    "base",  "form", "frame", "body", "!--",
                                                   "td",    "style",  "video", "meta", "source", "object", "link"};
    // Half the tags begin with a name and a blank, as the rules that name a
    // tag need.
    std::string tag = random() % 2 == 0 ? names[random() % names.size()] + " " : "";
    const std::size_t count = 1 + random() % 12;
    for (std::size_t i = 0; i < count; ++i) {
        if (random() % 16 == 0) {
            tag.push_back(static_cast<char>(random() % 256));
            continue;
        }
        tag += words[random() % words.size()];
    }
    if (random() % 3 == 0)
        for (char& c : tag)
            if (random() % 2 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return tag;
}

}  // namespace

// The filter that spares most tags a look at every rule is written by hand
// from the rule table: a tag that any rule would take must pass it.
TEST(TagMayCarryLink, PassesEveryTagSomeRuleTakes)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string tag = randomTag(random);
        if (!tagMatchesARule(tag)) continue;
        ++taken;
        ASSERT_TRUE(tagMayCarryLink(tag)) << "tag: \"" << tag << "\"";
    }
    // Enough tags that rules take came up to have proved something.
    EXPECT_GT(taken, 200);
}
