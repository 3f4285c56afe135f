#include "parse/imagemap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "platform/files.h"
#include "unit/crawl/map_fixture.h"
#include "unit/parse/recording_sink.h"
#include "url/services.h"
#include "url/url_parser.h"
#include "store/document.h"
#include "store/local_names.h"

namespace {

std::vector<std::string> queuedUrls(const LinkQueue& queue)
{
    std::vector<std::string> urls;
    for (const UrlRecord* r = queue.front(); r; r = r->Next.get()) urls.push_back(composeUrl(*r).str());
    return urls;
}

class MapFileTest : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        map_ = newNamedUrlRecord("http://h.test/maps/nav.map", nullptr);
        takeMaps();  // the host's robots.txt, asked for on a port where nothing answers
    }

    // Reads body as the map file's and returns the copy written.
    std::string read(const std::string& body, int* result = nullptr)
    {
        map_->BodyFile = fileHolding(body);
        platform::FileHandle copy = platform::openTemporaryFile();
        const int r = readMapFile(*map_, copy.get(), linkDispatch());
        if (result) *result = r;
        return wholeOf(copy.get());
    }

    UrlRecordPtr map_;
};

TEST_F(MapFileTest, EntriesAreFollowedAndConvertedToTheLayoutAsked)
{
    const std::string longPoly = [] {
        std::string line = "poly /long.html";
        for (int i = 0; i < 700; ++i) line += " " + std::to_string(i) + "," + std::to_string(i);
        return line;
    }();
    const std::string longUrl = "/" + std::string(360, 'u');
    struct Case {
        int maptype;
        std::string line;
        std::string copied;  // the line in the copy, without its line feed
        const char* entry;   // the URL queued for it, or null
    };
    const Case cases[] = {
        // Only the URL changes when the layout is the one asked for.
        {1, "rect /x.html 0,0 10,10", "rect /h.test/x.html 0,0 10,10", "http://h.test/x.html"},
        {2, "rect (0,0) (10,10) /x2.html", "rect (0,0) (10,10) /h.test/x2.html", "http://h.test/x2.html"},
        // An entry already queued is named from the mirror root as well.
        {1, "rect /x.html 5,5 6,6", "rect /h.test/x.html 5,5 6,6", nullptr},
        // Relative URLs are the map file's.
        {1, "rect sub/r.html 1,1 2,2", "rect /h.test/maps/sub/r.html 1,1 2,2", "http://h.test/maps/sub/r.html"},
        // NCSA to CERN: the pairs bracketed, the URL moved to the end.
        {2, "rect /y.html 0,0 10,10", "rect  (0,0) (10,10) /h.test/y.html", "http://h.test/y.html"},
        {2, "circle /c.html 50,50 70,50", "circle  (50,50) 20 /h.test/c.html", "http://h.test/c.html"},
        // The radius is cut toward zero: the edge point is sqrt(34) away.
        {2, "CIRCLE /c2.html 0,0 3,5", "CIRCLE  (0,0) 5 /h.test/c2.html", "http://h.test/c2.html"},
        // The farthest points a map can name: the squares' sum is past 64 bits.
        {2, "circle /c8.html 2147483647,2147483647 -2147483647,-2147483647",
         "circle  (2147483647,2147483647) 6074000997 /h.test/c8.html", "http://h.test/c8.html"},
        // CERN to NCSA: the brackets become blanks, the URL goes first.
        {1, "poly (1,2) (3,4) (5,6) /p.html", "poly  /h.test/p.html 1,2   3,4   5,6  ", "http://h.test/p.html"},
        {1, "circle (50,50) 20 /c3.html", "circle  /h.test/c3.html 50,50  70,50 ", "http://h.test/c3.html"},
        {1, "circle (-5,10) 3 /c4.html", "circle  /h.test/c4.html -5,10  -2,10 ", "http://h.test/c4.html"},
        // Pairs written together stay in their order.
        {1, "rect (0,0)(9,9) /t.html", "rect  /h.test/t.html 0,0  9,9  ", "http://h.test/t.html"},
        // A circle without all its words keeps them where they are.
        {2, "circle /c5.html 50,50", "circle /h.test/c5.html 50,50", "http://h.test/c5.html"},
        {1, "circle (50,50) /c6.html", "circle (50,50) /h.test/c6.html", "http://h.test/c6.html"},
        {1, "circle (5,x) 3 /c7.html", "circle (5,x) 3 /h.test/c7.html", "http://h.test/c7.html"},
        // The default line is never converted.
        {1, "default /d.html", "default /h.test/d.html", "http://h.test/d.html"},
        {2, "Default /d2.html", "Default /h.test/d2.html", "http://h.test/d2.html"},
        // Comments, blank lines and single words are copied and follow nothing.
        {1, "# <b>comment</b> /no.html", "# <b>comment</b> /no.html", nullptr},
        {2, "   ", "   ", nullptr},
        {2, "rect", "rect", nullptr},
        // A line is read whole (here some 5,000 characters) and kept whole
        // however long it grows: cut, its tail's words would be taken for
        // another entry.
        {2, longPoly, [&] {
             std::string cern = "poly ";
             for (int i = 0; i < 700; ++i) cern += " (" + std::to_string(i) + "," + std::to_string(i) + ")";
             return cern + " /h.test/long.html";
         }(), "http://h.test/long.html"},
        // A URL too long to follow is refused and stays as found.
        {1, "rect " + longUrl + " 0,0 1,1", "rect " + longUrl + " 0,0 1,1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        settings.maptype = c.maptype;
        const std::vector<std::string> before = queuedUrls(HypertextQueue);
        int result = -1;
        EXPECT_EQ(read(c.line + "\n", &result), c.copied + "\n");
        EXPECT_EQ(result, 0);
        std::vector<std::string> expected = before;
        if (c.entry) expected.push_back(c.entry);
        EXPECT_EQ(queuedUrls(HypertextQueue), expected);
        const Maps maps = takeMaps();
        if (c.entry) {
            EXPECT_NE(maps.local.find("<PRE>" + c.copied + "</PRE>\n"), std::string::npos) << maps.local;
        }
    }
}

TEST_F(MapFileTest, AnHtmlPageInPlaceOfTheMapStopsTheReading)
{
    int result = 0;
    const std::string copy = read("rect /ok.html 0,0 1,1\n"
                                  "<html>\n"
                                  "# <b>a comment</b>\n"
                                  "<head><title>Not Found</title></head>\n"
                                  "rect /after.html 0,0 1,1\n",
                                  &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(copy, "rect /h.test/ok.html 0,0 1,1\n<html>\n# <b>a comment</b>\n");
    EXPECT_EQ(queuedUrls(HypertextQueue), std::vector<std::string>{"http://h.test/ok.html"});
    EXPECT_TRUE(takeMaps().remote.ends_with("Invalid map type.  Server probably returned wrong error code."));
}

// The look-ahead runs while the scanner stands right after an anchor's tag.
TEST(AnchorHasIsmap, FindsAnIsmapImageInsideTheAnchorAndPutsTheBodyBack)
{
    const std::string anchor = "<a href=/cgi-bin/imagemap/m.map>";
    const std::string longAlt = std::string(300, 'x');
    struct Case {
        std::string content;  // what follows the anchor's tag
        bool ismap;
    };
    const Case cases[] = {
        {"<img src=a.gif ismap></a>", true},
        {"<IMG SRC=a.gif ISMAP alt=x></A>", true},
        {"Go <b>there</b>\n<img border=0 ismap src=a.gif>", true},
        {"<a name=n><img src=a.gif ismap>", true},  // an anchor without href begins nothing
        {"<img alt=\"" + longAlt + "\" src=a.gif ismap></a>", true},
        {"</a><img src=a.gif ismap>", false},
        {"text</A> <img src=a.gif ismap>", false},
        {"<a href=b.html><img src=a.gif ismap></a>", false},
        {"<img src=a.gif></a>", false},
        {"<img src=a.gif>", false},           // the body ends without a verdict
        {"<img src=a.gif ismap", false},       // no ">" after ISMAP
        // The verdict lies past what the stream holds ready, with a tag
        // across the end of its first buffer.
        {std::string(4090, 't') + "<img alt=\"" + longAlt + "\" src=a.gif ismap></a>", true},
        {std::string(20000, 't') + "</a><img src=a.gif ismap>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        UrlRecord document;
        document.BodyFile = fileHolding(anchor + c.content);
        std::FILE* body = document.BodyFile.get();
        std::string taken;
        ASSERT_EQ(platform::readStreamLine(body, taken, 4096, '>', '>'), anchor.size());
        EXPECT_EQ(anchorHasIsmap(&document), c.ismap);
        std::string rest;
        platform::readStreamLine(body, rest, 65536, '\0', '\0');
        EXPECT_EQ(rest, c.content);
    }

    EXPECT_FALSE(anchorHasIsmap(nullptr));
    UrlRecord unread;
    EXPECT_FALSE(anchorHasIsmap(&unread));
}

// Within a scan a look may be answered from the one before; every answer
// must be the one a fresh look gives. Random pages of the tags that decide
// (anchors with href, their ends, ISMAP images) among tags that do not, with
// "<" in text, a tag cut short by another "<", long tags and long runs of
// areas, looked at from after each ">" and each line feed, as the scanner
// stands.
TEST(AnchorHasIsmap, AWithinAScanAnswersAsAFreshLookDoes)
{
    std::mt19937 random(11);
    const std::string longTag = "<img alt=\"" + std::string(9000, 'x') + "\" src=a.gif ismap>";
    // Long runs of tags that decide nothing, as a map's areas are: a look
    // through a few tags decides most anchors before the last look is asked.
    std::string areas;
    for (int i = 0; i < 34; ++i) areas += "<area href=x.html>\n";
    const std::vector<std::string> pieces = {
        "<area href=x.html>", "<link href=s.css>", "text ",      "\n",          "<a href=m>",  "</a>",
        "<img src=a.gif ismap>", "<img src=b.gif>", "a < b ", "<b <a href=q>", "<a name=n>", "<IMG ISMAP SRC=c>",
        "</A>",           longTag,           areas,      areas + "<b\n<a href=q>",  areas + "<b <A HREF=q>",
    };
    const auto readTo = [](std::FILE* body) {
        std::string taken;
        return platform::readStreamLine(body, taken, 65536, '>', '\n') > 0;
    };
    for (int page = 0; page < 120; ++page) {
        std::string text;
        for (int n = 2 + static_cast<int>(random() % 30); n > 0; --n) text += pieces[random() % pieces.size()];
        std::vector<bool> fresh;
        {
            UrlRecord document;
            document.BodyFile = fileHolding(text);
            while (readTo(document.BodyFile.get())) fresh.push_back(anchorHasIsmap(&document));
        }
        const LookAheadScope scan;
        UrlRecord document;
        document.BodyFile = fileHolding(text);
        for (std::size_t k = 0; readTo(document.BodyFile.get()); ++k) {
            ASSERT_LT(k, fresh.size());
            ASSERT_EQ(anchorHasIsmap(&document), fresh[k]) << "page " << page << ", stop " << k << ": " << text;
        }
    }
}

// One map line, without a file behind it: what kind of line it is, what
// the copy carries for it in the layout asked for (0: as written), and the
// URL reported, which only an entry has.
TEST(RewriteMapLine, KindsAndTheLineTheCopyCarries)
{
    using Kind = MapLine::Kind;
    struct Case {
        const char* line;
        int maptype;
        Kind kind;
        const char* text;  // null: not looked at
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"rect /a.html 0,0 1,1", 1, Kind::Entry, "rect local:/a.html 0,0 1,1", {"/a.html"}},
        {"rect /a.html 0,0 1,1", 2, Kind::Entry, "rect  (0,0) (1,1) local:/a.html", {"/a.html"}},
        {"rect (0,0) (1,1) /c.html", 0, Kind::Entry, "rect (0,0) (1,1) local:/c.html", {"/c.html"}},
        {"rect (0,0) (1,1) /c.html", 1, Kind::Entry, "rect  local:/c.html 0,0   1,1  ", {"/c.html"}},
        {"  # rect /no.html 0,0 1,1", 2, Kind::Copied, "  # rect /no.html 0,0 1,1", {}},
        {" \t ", 1, Kind::Copied, " \t ", {}},
        {"rect", 2, Kind::Copied, "rect", {}},
        // One word, even with a "<", is no entry and so no sign of a page.
        {"<html>", 1, Kind::Copied, "<html>", {}},
        {"<head><title>Not Found</title></head>", 1, Kind::Page, nullptr, {}},
        {"rect /a.html <b>", 2, Kind::Page, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingSink sink;
        UrlRecord map;
        const MapLine read = rewriteMapLine(c.line, map, sink, c.maptype);
        EXPECT_EQ(read.kind, c.kind);
        if (c.text) {
            EXPECT_EQ(read.text, c.text);
        }
        std::vector<RecordingSink::Reported> expected;
        for (const std::string& url : c.reported) expected.push_back({url, kLinkMapEntry, &map});
        EXPECT_EQ(sink.links, expected);
    }
}

// The map reader without a crawl behind it: each entry's URL goes to the
// sink as a map entry found in the map file, and the line carries what the
// sink answers (then turned into the NCSA layout); a refused URL too long
// for a replacement stays as written.
using MapFileToASink = MapFixture;

TEST_F(MapFileToASink, EachEntryIsReportedAndTheLineCarriesTheAnswer)
{
    const std::string longUrl = "/" + std::string(360, 'u');
    RecordingSink sink;
    sink.answers["/gone.html"] = {LinkOutcome::Refused, "http://h.test/gone.html"};
    sink.answers[longUrl] = {LinkOutcome::Refused, "cut"};
    UrlRecord map;
    map.BodyFile = fileHolding("# comment /not.html\nrect /a.html 0,0 9,9\ncircle (5,5) 2 /b.html\n"
                               "poly /gone.html 1,1 2,2 3,3\ndefault " + longUrl + "\nlonely\n");
    platform::FileHandle copy = platform::openTemporaryFile();
    EXPECT_EQ(readMapFile(map, copy.get(), sink), 0);

    const std::vector<RecordingSink::Reported> expected = {
        {"/a.html", kLinkMapEntry, &map},
        {"/b.html", kLinkMapEntry, &map},
        {"/gone.html", kLinkMapEntry, &map},
        {longUrl, kLinkMapEntry, &map},
    };
    EXPECT_EQ(sink.links, expected);
    EXPECT_EQ(wholeOf(copy.get()), "# comment /not.html\nrect local:/a.html 0,0 9,9\ncircle  local:/b.html 5,5  7,5 \n"
                                   "poly http://h.test/gone.html 1,1 2,2 3,3\ndefault " + longUrl + "\nlonely\n");
}

}  // namespace
