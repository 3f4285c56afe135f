// What a page needs to look right, over the scripted server: its stylesheet
// (which imports another and names backgrounds and a font), a <style>
// element and a style attribute, all fetched after the page and rewritten
// in the copies, also where they lie outside the path limit; and the links
// of a page read with their character references decoded.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "platform/files.h"
#include "report/reports.h"
#include "store/stylesheet_references.h"
#include "support/scratch.h"
#include "unit/http/http_fixture.h"

namespace {

std::string fileText(const std::string& path)
{
    const platform::FileHandle file = platform::openFile(path, "rb");
    return file ? wholeOf(file.get()) : std::string("(none)");
}

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    for (const auto& [from, to] : pairs) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

class CrawlRequisites : public HttpFixture {
protected:
    void serve(const std::string& path, const std::string& type, const std::string& body)
    {
        server.on(path, ScriptedHttpServer::reply(200, {"Content-Type: " + type}, body));
    }
    // The targets asked for with GET, in order (a name whose type the file
    // table does not know may be probed with HEAD first).
    std::vector<std::string> fetched() const
    {
        std::vector<std::string> targets;
        for (const std::string& request : server.requests()) {
            if (request.rfind("GET ", 0) != 0) continue;
            targets.push_back(request.substr(4, request.find(' ', 4) - 4));
        }
        return targets;
    }
    std::string local(const std::string& path) const
    {
        return dir() + "/h.test_" + std::to_string(server.port()) + path;
    }
};

const std::string kPage =
    "<html><head><link rel=\"stylesheet\" href=\"/css/main.css\">\n"
    "<style>h1 { background: url(h1.png) }</style></head>\n"
    "<body style=\"background: url('body.png')\"><h1>Title</h1>\n"
    "<a href=\"q.html?page=2&amp;sort=asc\">next</a>\n"
    "<a href=\"mailto:distutils-sig&#64;python.org\">list</a></body></html>\n";

const std::string kMainCss =
    "@import url(\"base.css\");\n"
    "/* url(comment.png) is no reference */\n"
    "body { background: #fff url(../img/bg.png) repeat-x; }\n"
    "@font-face { font-family: \"F\"; src: url(/fonts/f.woff2) format(\"woff2\"); }\n";

TEST_F(CrawlRequisites, APageComesWithItsStylesheetsAndWhatTheyName)
{
    settings.restrictedhost = "h.test";
    settings.restrictpath = "/p/";
    settings.mailto_file = platform::openTemporaryFile();
    serve("/p/index.html", "text/html", kPage);
    serve("/css/main.css", "text/css", kMainCss);
    serve("/css/base.css", "text/css; charset=utf-8", "p { color: #333 }\n");
    serve("/img/bg.png", "image/png", "PNG-BG");
    serve("/fonts/f.woff2", "font/woff2", "WOFF2");
    serve("/p/h1.png", "image/png", "PNG-H1");
    serve("/p/body.png", "image/png", "PNG-BODY");
    serve("/p/q.html?page=2&sort=asc", "text/html", "<p>two");
    ASSERT_EQ(dispatchStartingUrl(url("/p/index.html")), DispatchQueued);
    takeMaps();

    EXPECT_EQ(runCrawl(), 0);

    // Each requisite after the page, before the next page; what a
    // stylesheet names after the stylesheet, relative to it; nothing for a
    // comment's url().
    const std::vector<std::string> expected = {
        "/robots.txt",   "/p/index.html", "/css/main.css",  "/p/h1.png",
        "/p/body.png",   "/css/base.css", "/img/bg.png",    "/fonts/f.woff2",
        "/p/q.html?page=2&sort=asc",
    };
    EXPECT_EQ(fetched(), expected);

    // The stylesheet's copy is its text byte for byte but for its references.
    EXPECT_EQ(fileText(local("/css/main.css")),
              replaced(kMainCss, {{"url(\"base.css\")", "url(\"base.css\")"},
                                  {"url(../img/bg.png)", "url(\"../img/bg.png\")"},
                                  {"url(/fonts/f.woff2)", "url(\"../fonts/f.woff2\")"}}));
    EXPECT_EQ(fileText(local("/css/base.css")), "p { color: #333 }\n");
    EXPECT_EQ(fileText(local("/fonts/f.woff2")), "WOFF2");

    // The page points at the copies; its decoded link was asked as the
    // browser asks it, and is written back encoded.
    EXPECT_EQ(fileText(local("/p/index.html")),
              replaced(kPage, {{"href=\"/css/main.css\"", "href=\"../css/main.css\""},
                               {"url(h1.png)", "url(\"h1.png\")"},
                               {"url('body.png')", "url(&quot;body.png&quot;)"},
                               {"href=\"q.html?page=2&amp;sort=asc\"", "href=\"q.html_page_2_sort_asc.html\""},
                               // removerestricted takes the link the crawl does not follow
                               {"<a href=\"mailto:distutils-sig&#64;python.org\">", "<a>"}}));

    // The maps name the requisites as such, the screen too.
    const Maps maps = takeMaps();
    EXPECT_NE(maps.remote.find("<li>Resource: <a href=\"#" + local("/css/main.css") + "\"><b>" + url("/css/main.css")),
              std::string::npos)
        << maps.remote;
    EXPECT_NE(term().output.find("RESOURCE: ../img/bg.png"), std::string::npos) << term().output;

    // The mailto log gets the whole address.
    EXPECT_EQ(wholeOf(settings.mailto_file.get()), "distutils-sig@python.org\n");
}

// With nothing stored, a stylesheet is still fetched whole and read, so the
// maps name what it refers to, also where it moved; the images it names are
// not fetched.
TEST_F(CrawlRequisites, WithNothingStoredAStylesheetIsStillReadForItsReferences)
{
    settings.setLocalpath("");
    settings.redirects = RedirectPolicy::All;
    serve("/p/index.html", "text/html", "<link rel=stylesheet href=s.css><link rel=stylesheet href=old.css><img src=i.png>");
    serve("/p/s.css", "text/css", "a { background: url(a.png) }");
    // A stylesheet that moved is a stylesheet still.
    server.on("/p/old.css", ScriptedHttpServer::reply(301, {"Location: " + url("/p/new.css")}, "moved"));
    serve("/p/new.css", "text/css", "b { background: url(b.png) }");
    ASSERT_EQ(dispatchStartingUrl(url("/p/index.html")), DispatchQueued);
    takeMaps();

    EXPECT_EQ(runCrawl(), 0);

    EXPECT_EQ(fetched(),
              (std::vector<std::string>{"/robots.txt", "/p/index.html", "/p/s.css", "/p/old.css", "/p/new.css"}));
    EXPECT_NE(takeMaps().remote.find("<li>Resource: <a href=\"#"), std::string::npos);
}

// A stylesheet is known by its type; a name ending in .css stands in for a
// type only where the server gave none. One served as text/plain is no
// stylesheet a browser applies, and is copied as it is.
TEST_F(CrawlRequisites, AStylesheetIsKnownByItsTypeOrWithoutOneByItsName)
{
    const std::string css = "a { background: url(a.png) }";
    server.on("/untyped.css", CannedReply{"HTTP/1.0 200 OK\r\n\r\n" + css});
    serve("/plain.css", "text/plain", css);
    serve("/p/index.html", "text/html",
          "<link rel=stylesheet href=/untyped.css><link rel=stylesheet href=/plain.css>");
    serve("/a.png", "image/png", "PNG");
    ASSERT_EQ(dispatchStartingUrl(url("/p/index.html")), DispatchQueued);
    takeMaps();

    EXPECT_EQ(runCrawl(), 0);

    EXPECT_EQ(fetched(), (std::vector<std::string>{"/robots.txt", "/p/index.html", "/untyped.css", "/plain.css",
                                                   "/a.png"}));
    EXPECT_EQ(fileText(local("/untyped.css")), "a { background: url(\"a.png\") }");
    EXPECT_EQ(fileText(local("/plain.css")), css);
}

}  // namespace

namespace {

// The record of the stylesheets' references is written at the crawl's end;
// where it cannot be (here a directory holds its name), that is said and
// counted as any file not written, and the copies stand.
TEST_F(CrawlRequisites, ARecordOfReferencesThatCannotBeWrittenIsSaidAndCounted)
{
    const std::string record = dir() + "/" + std::string(kStylesheetRecordName);
    std::filesystem::create_directories(record + "/in-the-way");
    serve("/index.html", "text/html", "<link rel=stylesheet href=s.css>");
    serve("/s.css", "text/css", "a { background: url(a.png) }");
    serve("/a.png", "image/png", "PNG");
    ASSERT_EQ(dispatchStartingUrl(url("/index.html")), DispatchQueued);
    takeMaps();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runCrawl(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("  *** ERROR: Unable to write to file \"" + record + "\": "), std::string::npos) << said;
    EXPECT_EQ(unwrittenFileCount(), 1u);
    EXPECT_NE(takeMaps().local.find(" ERROR: unable to write to file: "), std::string::npos);
    EXPECT_EQ(fileText(local("/s.css")), "a { background: url(\"a.png\") }");
    EXPECT_EQ(fileText(local("/a.png")), "PNG");
}

}  // namespace
