#include "crawl/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "crawl/link_queue.h"
#include "platform/terminal.h"
#include "platform/process.h"
#include "tables/keyed_table.h"
#include "url/url_parser.h"
#include "unit/crawl/map_fixture.h"
#include "store/local_names.h"

namespace {

// "{D}" in an expectation stands for the mirror directory, "{other}" for
// the address of other.test.
std::string expand(std::string text, const std::string& dir)
{
    for (std::size_t at; (at = text.find("{D}")) != std::string::npos;) text.replace(at, 3, dir);
    const std::string other = platform::resolveHost("other.test")->addresses.front().text();
    for (std::size_t at; (at = text.find("{other}")) != std::string::npos;) text.replace(at, 7, other);
    return text;
}

class DispatchTest : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        // The current document, then two queued URLs the duplicate cases meet.
        ASSERT_EQ(dispatchLink("http://h.test/a/b.html", kLinkHypertext), DispatchQueued);
        ASSERT_EQ(dispatchLink("http://h.test/d/", kLinkHypertext), DispatchQueued);
        ASSERT_EQ(dispatchLink("http://h.test/e", kLinkHypertext), DispatchQueued);
        tableAdd(RestrictionList, "http://h.test/private/", "http://h.test/private/", Deny);
        // Documents processed earlier in the run: a page and a directory.
        tableAdd(VisitedTable, "http://h.test/v.html", "http://h.test/v.html", 1);
        tableAdd(VisitedTable, "http://h.test/f/", "http://h.test/f/", 1);
        takeMaps();
    }
};

TEST_F(DispatchTest, AStartingUrlIsQueuedWithoutMapLine)
{
    clearLinkQueues();
    takeMaps();
    EXPECT_EQ(dispatchLink("http://h.test/", kLinkHypertext), DispatchQueued);
    const Maps maps = takeMaps();
    EXPECT_EQ(maps.local, "");
    EXPECT_EQ(maps.remote, "");
    ASSERT_NE(HypertextQueue.front(), nullptr);
    EXPECT_EQ(HypertextQueue.front()->Depth, 0);

    // A second "add" line is a link of the first.
    EXPECT_EQ(dispatchLink("http://h.test/x/y.html", kLinkHypertext), DispatchQueued);
    EXPECT_EQ(HypertextQueue.front()->Next->Depth, 1);
    EXPECT_EQ(takeMaps().local, expand("<li>Link: <a href=\"#{D}/h.test/x/y.html\"><b>x/y.html</b></a>\n", dir()));
}

TEST_F(DispatchTest, ResultsReplacementsAndMapLines)
{
    struct Case {
        const char* text;
        int kind;
        const char* restrictedhost;
        DispatchResult result;
        const char* replacement;
        const char* local;
        const char* remote;  // null: the same line as the local map
    };
    const Case cases[] = {
        {"", 1, "", DispatchEmpty, "", "", nullptr},
        {"mailto:web@h.test", 1, "", DispatchRefused, "mailto:web@h.test",
         "<li>Service: <a href=\"mailto:web@h.test\">mailto:web@h.test</a>\n", nullptr},
        {"ftp://h.test/pub/x", 1, "", DispatchRefused, "ftp://h.test/pub/x",
         "<li>Service: <a href=\"ftp://h.test/pub/x\">ftp://h.test/pub/x</a>\n", nullptr},
        // A scheme that may run script is shown as text, never as a live link.
        {"javascript:%0aalert(document.domain)", 1, "", DispatchRefused,
         "javascript://h.test:80/a/%0aalert(document.domain)",
         "<li>Service: javascript://h.test:80/a/%0aalert(document.domain)\n", nullptr},
        {"JavaScript:<b>x</b>", 2, "", DispatchRefused, "JavaScript://h.test:80/a/<b>x</b>",
         "<li>Service: JavaScript://h.test:80/a/&lt;b&gt;x&lt;/b&gt;\n", nullptr},
        // Outside the host limit a link's host is not looked up: refused as
        // any restricted link is, with no word of the name. Within it, the
        // same host is looked up, and found unresolvable.
        {"http://unresolved.test/y.html", 1, "h.test", DispatchRefused, "http://unresolved.test/y.html",
         "<li>Link: <a href=\"http://unresolved.test/y.html\">http://unresolved.test/y.html</a>\n", nullptr},
        {"http://unresolved.test/x.html", 1, "", DispatchRefused, "http://unresolved.test/x.html",
         "<br>Unable to resolve host name: unresolved.test\n"
         "<li>Unresolved Server: <a href=\"http://unresolved.test/x.html\">"
         "http://unresolved.test/x.html</a>\n",
         nullptr},
        // A server in brackets that is no address names none.
        {"http://[::1/x.html", 1, "", DispatchRefused, "http://[::1/x.html",
         "<li>Unresolved Server: http://[::1/x.html\n", nullptr},
        {"http://[zz]/<b>", 2, "", DispatchRefused, "http://[zz]/<b>",
         "<li>Unresolved Server: http://[zz]/&lt;b&gt;\n", nullptr},
        // A port that is none would reach another one (65616 is 80).
        {"http://h.test:65616/c.html", 1, "", DispatchRefused, "http://h.test:65616/c.html",
         "<li>Invalid Port: http://h.test:65616/c.html\n", nullptr},
        {"//h.test:0/c.html", 2, "", DispatchRefused, "//h.test:0/c.html", "<li>Invalid Port: //h.test:0/c.html\n",
         nullptr},
        {"http://h.test:<b>/c.html", 1, "", DispatchRefused, "http://h.test:<b>/c.html",
         "<li>Invalid Port: http://h.test:&lt;b&gt;/c.html\n", nullptr},
        {"c.html", 1, "", DispatchQueued, "c.html",
         "<li>Link: <a href=\"#{D}/h.test/a/c.html\"><b>c.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/a/c.html\"><b>http://h.test/a/c.html</b></a>\n"},
        {"./c.html", 1, "", DispatchAlreadyQueued, "c.html",
         "<li>Link: <a href=\"#{D}/h.test/a/c.html\"><b>c.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/a/c.html\"><b>http://h.test/a/c.html</b></a>\n"},
        // An https URL names its default port 443 as http names 80: the
        // same URL with or without it, in the host's own directory.
        {"https://h.test/s.html", 1, "", DispatchQueued, "../s.html",
         "<li>Link: <a href=\"#{D}/h.test/s.html\"><b>../s.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/s.html\"><b>https://h.test/s.html</b></a>\n"},
        {"https://h.test:443/s.html", 1, "", DispatchAlreadyQueued, "../s.html",
         "<li>Link: <a href=\"#{D}/h.test/s.html\"><b>../s.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/s.html\"><b>https://h.test/s.html</b></a>\n"},
        // Paths compare exactly: letter case makes another URL, with local
        // names of its own.
        {"/A/C.html", 1, "", DispatchQueued, "../A/C.html",
         "<li>Link: <a href=\"#{D}/h.test/A/C.html\"><b>../A/C.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/A/C.html\"><b>http://h.test/A/C.html</b></a>\n"},
        // One trailing "/" more or less is the same URL; the reference is the queued one's.
        {"http://h.test/d", 1, "", DispatchAlreadyQueued, "../d/index.html",
         "<li>Link: <a href=\"#{D}/h.test/d\"><b>../d/index.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/d\"><b>http://h.test/d</b></a>\n"},
        {"/e/", 1, "", DispatchAlreadyQueued, "../e",
         "<li>Link: <a href=\"#{D}/h.test/e/index.html\"><b>../e</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/e/index.html\"><b>http://h.test/e/</b></a>\n"},
        {"i.gif", 2, "", DispatchQueued, "i.gif",
         "<li>Image: <a href=\"#{D}/h.test/a/i.gif\"><b>i.gif</b></a>\n",
         "<li>Image: <a href=\"#{D}/h.test/a/i.gif\"><b>http://h.test/a/i.gif</b></a>\n"},
        {"i.gif", 2, "", DispatchAlreadyQueued, "i.gif",
         "<li>Image: <a href=\"#{D}/h.test/a/i.gif\"><b>i.gif</b></a>\n",
         "<li>Image: <a href=\"#{D}/h.test/a/i.gif\"><b>http://h.test/a/i.gif</b></a>\n"},
        // Duplicates are searched in the kind's own queue only.
        {"c.html", 2, "", DispatchQueued, "c.html",
         "<li>Image: <a href=\"#{D}/h.test/a/c.html\"><b>c.html</b></a>\n",
         "<li>Image: <a href=\"#{D}/h.test/a/c.html\"><b>http://h.test/a/c.html</b></a>\n"},
        // An imagemap entry is referred to by its path from the mirror root.
        {"/m/t.html", 5, "", DispatchQueued, "/h.test/m/t.html",
         "<li>Link: <a href=\"#{D}/h.test/m/t.html\"><b>/h.test/m/t.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/m/t.html\"><b>http://h.test/m/t.html</b></a>\n"},
        // Processed in this run: nothing to fetch, the reference is the copy's.
        {"../v.html", 1, "", DispatchNoFetch, "../v.html",
         "<li>Link: <a href=\"#{D}/h.test/v.html\"><b>../v.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/v.html\"><b>http://h.test/v.html</b></a>\n"},
        // A "/"-less link to a processed directory refers to its index file.
        {"/f", 1, "", DispatchNoFetch, "../f/index.html",
         "<li>Link: <a href=\"#{D}/h.test/f/index.html\"><b>../f/index.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/f/index.html\"><b>http://h.test/f</b></a>\n"},
        {"/f", 2, "", DispatchNoFetch, "../f/index.html",
         "<li>Image: <a href=\"#{D}/h.test/f/index.html\"><b>../f/index.html</b></a>\n",
         "<li>Image: <a href=\"#{D}/h.test/f/index.html\"><b>http://h.test/f</b></a>\n"},
        {"/f", 5, "", DispatchNoFetch, "/h.test/f/index.html",
         "<li>Link: <a href=\"#{D}/h.test/f/index.html\"><b>/h.test/f/index.html</b></a>\n",
         "<li>Link: <a href=\"#{D}/h.test/f/index.html\"><b>http://h.test/f</b></a>\n"},
        // Refused links keep their absolute URL, so the local copy points at the site.
        {"http://other.test/x.html", 1, "h.test", DispatchRefused, "http://other.test/x.html",
         "<li>Link: <a href=\"http://other.test/x.html\">http://other.test/x.html</a>\n", nullptr},
        {"/private/p.html", 6, "", DispatchRefused, "http://h.test/private/p.html",
         "<li>Link: <a href=\"http://h.test/private/p.html\">http://h.test/private/p.html</a>\n", nullptr},
        // Images obey only the restriction list, never the host limit; that
        // list is judged once the host's robots.txt has been asked for
        // (here nothing answers on the host's port).
        {"http://other.test/p.gif", 2, "h.test", DispatchQueued, "../../other.test/p.gif",
         "<li>Image: <br>  *** Unable to connect to host: other.test ({other}) on port 80\n"
         "<a href=\"#{D}/other.test/p.gif\"><b>../../other.test/p.gif</b></a>\n",
         "<li>Image: <br>  *** Unable to connect to host: other.test ({other}) on port 80\n"
         "<a href=\"#{D}/other.test/p.gif\"><b>http://other.test/p.gif</b></a>\n"},
        {"/private/p.gif", 2, "", DispatchRefused, "http://h.test/private/p.gif",
         "<li>Image: <a href=\"http://h.test/private/p.gif\">http://h.test/private/p.gif</a>\n", nullptr},
        // What a page needs to look right follows the rules of images: a
        // stylesheet on another host beyond the host limit is queued, with a
        // line of its own; the restriction list still refuses a script.
        // (Named with extensions the file-type table knows: no probe.)
        {"http://other.test/s.txt", kLinkStylesheet, "h.test", DispatchQueued, "../../other.test/s.txt",
         "<li>Resource: <a href=\"#{D}/other.test/s.txt\"><b>../../other.test/s.txt</b></a>\n",
         "<li>Resource: <a href=\"#{D}/other.test/s.txt\"><b>http://other.test/s.txt</b></a>\n"},
        {"/fonts/f.gif", kLinkRequisite, "h.test", DispatchQueued, "../fonts/f.gif",
         "<li>Resource: <a href=\"#{D}/h.test/fonts/f.gif\"><b>../fonts/f.gif</b></a>\n",
         "<li>Resource: <a href=\"#{D}/h.test/fonts/f.gif\"><b>http://h.test/fonts/f.gif</b></a>\n"},
        {"/private/s.js", kLinkRequisite, "", DispatchRefused, "http://h.test/private/s.js",
         "<li>Resource: <a href=\"http://h.test/private/s.js\">http://h.test/private/s.js</a>\n", nullptr},
        {"x.html", 4, "", DispatchRefused, "x.html", "<li>UNKNOWN: ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " kind " + std::to_string(c.kind));
        settings.restrictedhost = c.restrictedhost;
        const std::size_t queued = HypertextQueue.size() + ImageQueue.size() + MapQueue.size();
        UrlText replacement("unchanged");
        EXPECT_EQ(dispatchLink(c.text, c.kind, &replacement), c.result);
        EXPECT_EQ(replacement.str(), c.replacement);
        const Maps maps = takeMaps();
        EXPECT_EQ(maps.local, expand(c.local, dir()));
        EXPECT_EQ(maps.remote, expand(c.remote ? c.remote : c.local, dir()));
        EXPECT_EQ(HypertextQueue.size() + ImageQueue.size() + MapQueue.size(),
                  queued + (c.result == DispatchQueued ? 1 : 0));
    }
}

// A link found in a record that is not the current document (an imagemap
// entry in its map file) is held to the host and path limits of the current
// document, not to those its referrer would set.
TEST_F(DispatchTest, TheLimitsFollowTheCurrentDocumentNotTheRecordALinkWasFoundIn)
{
    UrlRecordPtr mapFile = newNamedUrlRecord("http://m.test/maps/m.map", nullptr);
    ASSERT_TRUE(mapFile);
    settings.restrictedhost = "h.test";
    settings.restrictpath = "/a/";
    struct Case {
        const char* entry;
        DispatchResult result;
    };
    const Case cases[] = {
        {"/a/x.html", DispatchRefused},               // on m.test: outside the current host
        {"http://h.test/z/y.html", DispatchRefused},  // on the current host, outside its path
        {"http://h.test/a/y.html", DispatchQueued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(dispatchLink(c.entry, kLinkMapEntry, nullptr, mapFile.get()), c.result);
    }
}

// The record a refused link was parsed into serves the next link: nothing
// of the refused one (its referrer, its names, its content type) may reach
// the record that is queued.
TEST_F(DispatchTest, ARecordAfterARefusedLinkCarriesNothingOfIt)
{
    UrlRecordPtr page = newNamedUrlRecord("http://h.test/a/page.html", nullptr);
    ASSERT_TRUE(page);
    EXPECT_EQ(dispatchLink("http://h.test/private/x.html", kLinkHypertext, nullptr, page.get()), DispatchRefused);
    clearLinkQueues();
    ASSERT_EQ(dispatchLink("http://h.test/fresh.html", kLinkHypertext), DispatchQueued);
    const UrlRecord* queued = HypertextQueue.front();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->url(), "http://h.test/fresh.html");
    EXPECT_EQ(queued->Referer.view(), "");
    EXPECT_EQ(queued->RefererPath.view(), "");
    EXPECT_EQ(queued->Content.view(), "");
    EXPECT_EQ(queued->Depth, 0);
    EXPECT_EQ(queued->NewFile.view(), expand("{D}/h.test/fresh.html", dir()));
}

// A remote path longer than a record holds would be stored cut and name
// another URL; such a link is refused whole, as a restricted one is.
TEST_F(DispatchTest, PathsTooLongForARecordAreRefusedWhole)
{
    const std::size_t queued = HypertextQueue.size();
    const std::string query = "/search?q=" + std::string(250, 'x');
    for (const char* page : {"&page=1", "&page=2"}) {
        SCOPED_TRACE(page);
        const std::string url = "http://h.test" + query + page;
        UrlText replacement;
        EXPECT_EQ(dispatchLink(url, kLinkHypertext, &replacement), DispatchRefused);
        EXPECT_EQ(replacement.str(), url);
        const std::string escaped = "http://h.test" + query + "&amp;" + (page + 1);
        EXPECT_EQ(takeMaps().local, "<li>Link: <a href=\"" + escaped + "\">" + escaped + "</a>\n");
    }
    EXPECT_EQ(HypertextQueue.size(), queued);

    // Relative links count the directory of the document they are found in
    // ("/a/"): 252 characters more still fit, 253 do not.
    EXPECT_EQ(dispatchLink(std::string(252, 'f'), kLinkHypertext), DispatchQueued);
    UrlText replacement;
    EXPECT_EQ(dispatchLink(std::string(253, 'f'), kLinkImage, &replacement), DispatchRefused);
    EXPECT_EQ(replacement.str(), "http://h.test/a/" + std::string(253, 'f'));
    const std::string refused = "http://h.test/a/" + std::string(253, 'f');
    EXPECT_TRUE(takeMaps().local.ends_with("<li>Image: <a href=\"" + refused + "\">" + refused + "</a>\n"));
    // ".." steps are taken before the length counts.
    EXPECT_EQ(dispatchLink("../../" + std::string(100, 'g') + "/../" + std::string(240, 'h'), kLinkImage),
              DispatchQueued);

    // Too long for the replacement as an absolute URL: the text as found.
    const std::string longest = "/" + std::string(345, 'z');
    EXPECT_EQ(dispatchLink(longest, kLinkHypertext, &replacement), DispatchRefused);
    EXPECT_EQ(replacement.str(), longest);
}

TEST_F(DispatchTest, WithoutReplacementADuplicateIsNamedByItsLocalFile)
{
    EXPECT_EQ(dispatchLink("/d/", kLinkHypertext), DispatchAlreadyQueued);
    EXPECT_EQ(takeMaps().local,
              expand("<li>Link: <a href=\"#{D}/h.test/d/index.html\"><b>{D}/h.test/d/index.html</b></a>\n",
                     dir()));
}

TEST_F(DispatchTest, ImagesBelongToTheLevelOfTheirDocument)
{
    // Walk the current document down to depth 2.
    ASSERT_EQ(dispatchLink("x.html", kLinkHypertext), DispatchQueued);
    while (HypertextQueue.front()->OldPath.str() != "/a/x.html") releaseHead(kLinkHypertext);
    ASSERT_EQ(dispatchLink("y.html", kLinkHypertext), DispatchQueued);
    while (HypertextQueue.front()->OldPath.str() != "/a/y.html") releaseHead(kLinkHypertext);
    ASSERT_EQ(HypertextQueue.front()->Depth, 2);

    ASSERT_EQ(dispatchLink("i.gif", kLinkImage), DispatchQueued);
    EXPECT_EQ(ImageQueue.front()->Depth, 2);
    ASSERT_EQ(dispatchLink("z.html", kLinkHypertext), DispatchQueued);
    EXPECT_EQ(HypertextQueue.front()->Next->Depth, 3);

    // So do its requisites, queued beside its images whatever the depth
    // limit says; a stylesheet is marked as one, to be read for its
    // references.
    settings.restrictdepth = 2;
    EXPECT_EQ(dispatchLink("deeper.html", kLinkHypertext), DispatchRefused);
    ASSERT_EQ(dispatchLink("s.css", kLinkStylesheet), DispatchQueued);
    ASSERT_EQ(dispatchLink("f.woff", kLinkRequisite), DispatchQueued);
    const UrlRecord& sheet = *ImageQueue.front()->Next;
    EXPECT_EQ(sheet.OldPath.str(), "/a/s.css");
    EXPECT_EQ(sheet.Depth, 2);
    EXPECT_TRUE(sheet.Stylesheet);
    EXPECT_EQ(sheet.Next->Depth, 2);
    EXPECT_FALSE(sheet.Next->Stylesheet);
}

// Working out a relative reference must not rename either file: the current
// document is being saved under its name, the new record will be.
TEST_F(DispatchTest, LocalReferencesLeaveBothLocalNamesAlone)
{
    const std::string current = dir() + "/h.test/a/b.html";
    ASSERT_EQ(HypertextQueue.front()->NewFile.str(), current);

    ASSERT_EQ(dispatchLink("b.html.gif", kLinkImage), DispatchQueued);  // extends the current name
    EXPECT_EQ(HypertextQueue.front()->NewFile.str(), current);
    EXPECT_EQ(ImageQueue.front()->NewFile.str(), current + ".gif");

    ASSERT_EQ(dispatchLink("/a", kLinkHypertext), DispatchQueued);  // a prefix of the current name
    const UrlRecord* last = HypertextQueue.front();
    while (last->Next) last = last->Next.get();
    EXPECT_EQ(last->NewFile.str(), dir() + "/h.test/a");
    EXPECT_EQ(HypertextQueue.front()->NewFile.str(), current);
}

TEST_F(DispatchTest, MapTextsFromTheSiteAreEscaped)
{
    EXPECT_EQ(dispatchLink("q.cgi?a=1&b=<\"2\">", kLinkHypertext), DispatchQueued);
    EXPECT_NE(takeMaps().remote.find("<b>http://h.test/a/q.cgi?a=1&amp;b=&lt;&quot;2&quot;&gt;</b>"),
              std::string::npos);
}

// What was learnt of a refused link's URL answers its next link only while
// what it was learnt from stands: a link to the URL after a change is judged
// as a first one would be, and one before it is refused with the same
// replacement and map lines as the first.
TEST_F(DispatchTest, ALinkRefusedBeforeIsJudgedAfreshOnceWhatRefusedItChanges)
{
    const std::string otherMirror = dir() + "/other";
    struct Case {
        const char* change;
        const char* link;
        int kind;
        std::function<void()> between;
        DispatchResult after;
    };
    const Case cases[] = {
        {"the URL is processed", "/private/1.gif", kLinkImage,
         [] { tableAdd(VisitedTable, "http://h.test/private/1.gif", "http://h.test/private/1.gif", 1); },
         DispatchNoFetch},
        {"its directory form is processed", "/private/2", kLinkHypertext,
         [] { tableAdd(VisitedTable, "http://h.test/private/2/", "http://h.test/private/2/", 1); },
         DispatchNoFetch},
        {"the URL is queued", "/private/3.gif", kLinkImage,
         [] { ImageQueue.append(newNamedUrlRecord("http://h.test/private/3.gif", nullptr)); }, DispatchAlreadyQueued},
        // The file system is asked every time: a copy kept is not fetched.
        {"a copy turns up", "/private/4/4.gif", kLinkImage,
         [this] {
             std::filesystem::create_directories(dir() + "/h.test/private/4");
             std::ofstream(dir() + "/h.test/private/4/4.gif") << "GIF89a";
         },
         DispatchNoFetch},
        // The names follow the local path: the copy under the new one counts.
        {"the local path changes", "/private/5.gif", kLinkImage,
         [&] {
             std::filesystem::create_directories(otherMirror + "/h.test/private");
             std::ofstream(otherMirror + "/h.test/private/5.gif") << "GIF89a";
             settings.setLocalpath(otherMirror);
         },
         DispatchNoFetch},
        {"the host limit is lifted", "http://other.test/6.html", kLinkHypertext,
         [] { settings.restrictedhost = ""; }, DispatchQueued},
        {"the rule is removed", "/private/7.html", kLinkHypertext,
         [] { tableRemove(RestrictionList, "http://h.test/private/", false); }, DispatchQueued},
    };
    settings.fileoverwrite = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        settings.setLocalpath(dir());
        settings.restrictedhost = "h.test";
        UrlText first;
        ASSERT_EQ(dispatchLink(c.link, c.kind, &first), DispatchRefused);
        const Maps firstMaps = takeMaps();
        UrlText again;
        EXPECT_EQ(dispatchLink(c.link, c.kind, &again), DispatchRefused);
        EXPECT_EQ(again.str(), first.str());
        const Maps againMaps = takeMaps();
        EXPECT_EQ(againMaps.local, firstMaps.local);
        EXPECT_EQ(againMaps.remote, firstMaps.remote);
        c.between();
        EXPECT_EQ(dispatchLink(c.link, c.kind), c.after);
        takeMaps();
    }
}

}  // namespace

namespace {

using DispatchDeathTest = DispatchTest;

TEST_F(DispatchDeathTest, OnlyAStartingUrlWithoutServerEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeTerminal keys("\r");
            // Let the message box be seen by the test through standard error.
            platform::terminal().write = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
            clearLinkQueues();
            dispatchStartingUrl("b.html");
        },
        ::testing::ExitedWithCode(255), "ERROR: no starting server or invalid URL\\.");
}

TEST_F(DispatchDeathTest, AStartingUrlWhoseServerInBracketsIsNoAddressEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeTerminal keys("\r");
            platform::terminal().write = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
            clearLinkQueues();
            dispatchStartingUrl("http://[zz]/");
        },
        ::testing::ExitedWithCode(255), "ERROR: no starting server or invalid URL\\.");
}

TEST_F(DispatchDeathTest, AStartingUrlWhosePortIsNoneEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeTerminal keys("\r");
            platform::terminal().write = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); };
            clearLinkQueues();
            dispatchStartingUrl("http://h.test:65616/");
        },
        ::testing::ExitedWithCode(255),
        "ERROR: invalid port \\(not a number from 1 to 65535\\) in starting URL http://h\\.test:65616/");
}

TEST_F(DispatchTest, ALinkWithoutServerOrDocumentIsRefusedAndTheRunGoesOn)
{
    // The end of every crawl: the document queue is empty while an image's
    // error page, or a URL typed at the A key, names a bare path.
    clearLinkQueues();
    takeMaps();
    EXPECT_EQ(dispatchLink("/", kLinkHypertext), DispatchRefused);
    EXPECT_EQ(dispatchLink("foo.html", kLinkHypertext), DispatchRefused);
    EXPECT_TRUE(HypertextQueue.empty());
    EXPECT_EQ(takeMaps().remote, "<li>Unresolved Server: /\n<li>Unresolved Server: foo.html\n");
}

// A link to a queued URL takes the names formed for it from the queued
// record only while that record keeps them: one renamed since (as a content
// type or a probe renames it) leaves the link its own formed name, while
// the page's reference goes to the file the queued record will be saved in.
TEST_F(DispatchTest, ALinkToAQueuedUrlIsNamedAsItsUrlIsWhateverBecameOfTheQueuedNames)
{
    struct Case {
        const char* why;
        const char* link;
        const char* renamedTo;  // the queued record's new NewFile, below the mirror; null: kept
        const char* mapLine;
        const char* reference;
    };
    const Case cases[] = {
        {"kept", "c.html", nullptr, "<li>Link: <a href=\"#{D}/h.test/a/c.html\"><b>c.html</b></a>\n", "c.html"},
        {"renamed", "r.html", "h.test/a/r.html.txt",
         "<li>Link: <a href=\"#{D}/h.test/a/r.html\"><b>r.html.txt</b></a>\n", "r.html.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(dispatchLink(c.link, kLinkHypertext), DispatchQueued);
        UrlRecord* queued = HypertextQueue.front();
        while (queued->Next) queued = queued->Next.get();
        if (c.renamedTo) queued->NewFile = dir() + "/" + c.renamedTo;
        takeMaps();
        UrlText replacement;
        EXPECT_EQ(dispatchLink(c.link, kLinkHypertext, &replacement), DispatchAlreadyQueued);
        EXPECT_EQ(replacement.str(), c.reference);
        EXPECT_EQ(takeMaps().local, expand(c.mapLine, dir()));
    }
}

TEST_F(DispatchTest, QueuedRecordsFollowTheLocalPathThatValidationSettles)
{
    // An "add" line above the "localpath" line, or a local path changed at
    // the start-up question, must still put its copy under the mirror.
    clearLinkQueues();
    settings.setLocalpath("");
    ASSERT_EQ(dispatchStartingUrl("http://h.test/a/"), DispatchQueued);
    EXPECT_EQ(HypertextQueue.front()->NewFile.str(), "h.test/a/index.html");
    settings.setLocalpath(dir());
    reformQueuedLocalNames();
    EXPECT_EQ(HypertextQueue.front()->NewFile.str(), dir() + "/h.test/a/index.html");
    EXPECT_EQ(HypertextQueue.front()->NewPath.str(), "/h.test/a/index.html");
}

}  // namespace
