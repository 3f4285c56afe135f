// Server-side imagemaps crawled from the scripted server: the map file found
// behind the imagemap URL with HEAD probes, the page pointing at it through
// the `ismap` program, the map file fetched once, converted and followed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "platform/files.h"
#include "support/scratch.h"
#include "unit/http/http_fixture.h"

namespace {

std::string slurp(const std::string& name)
{
    platform::FileHandle f = platform::openFile(name, "rb");
    if (!f) return "(missing)";
    std::string out;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f.get())) > 0;) out.append(block, n);
    return out;
}

std::string html(const std::string& body) { return ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, body); }
std::string plain(const std::string& body) { return ScriptedHttpServer::reply(200, {"Content-Type: text/plain"}, body); }

// A page whose imagemap leads to /maps/nav.map through /cgi-bin/imagemap.
constexpr const char* kImagemapAnchor = "<a href=\"/cgi-bin/imagemap/maps/nav.map\"><img src=\"nav.gif\" ismap></a>\n";

class ImagemapCrawl : public HttpFixture {
protected:
    void start(const std::string& path)
    {
        ASSERT_EQ(dispatchStartingUrl(url(path)), DispatchQueued);
        takeMaps();
    }
    // The request line of every request the server received.
    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& r : server.requests()) lines.push_back(r.substr(0, r.find("\r\n")));
        return lines;
    }
    // The host's directory in the mirror, from its root.
    std::string host() const { return "/h.test_" + std::to_string(server.port()); }
    std::string mirrored(const std::string& path) const { return dir() + host() + path; }

    // Command_map appends the name of each map file it runs for to out.
    void logMapCommands()
    {
        settings.Command[3] = "printf '%%s\\n' %l >> " + out_;
        settings.commandenabled[3] = 1;
    }
    std::string mapCommands() const { return platform::fileExists(out_) ? work_.read("out.txt") : ""; }

private:
    TempDir work_;
    const std::string out_ = work_.file("out.txt");
};

TEST_F(ImagemapCrawl, TheMapFileIsProbedFetchedOnceConvertedAndFollowed)
{
    settings.maptype = 2;
    logMapCommands();
    server.on("/page.html", html(std::string(kImagemapAnchor) +
                                 // Another program's URL for the same map file.
                                 "<a href=\"/htbin/imagemap/maps/nav.map\"><img src=\"nav.gif\" ismap></a>\n"
                                 // A map file that no probe finds.
                                 "<a href=\"/cgi-bin/imagemap/maps/gone.map\"><img src=\"nav.gif\" ismap></a>\n"));
    server.on("/maps/nav.map", plain("# navigation\n"
                                     "rect /one.html 0,0 10,10\n"
                                     "circle two.html 50,50 70,50\n"
                                     "default /page.html\n"));
    server.on("/nav.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a"));
    server.on("/one.html", html("<p>one"));
    server.on("/maps/two.html", html("<p>two"));
    start("/page.html");

    EXPECT_EQ(runCrawl(), 0);

    EXPECT_EQ(requestLines(), (std::vector<std::string>{
                                  "GET /robots.txt HTTP/1.0",
                                  "GET /page.html HTTP/1.0",
                                  // Each imagemap link: its path less one leading part per try.
                                  "HEAD /imagemap/maps/nav.map HTTP/1.0",
                                  "HEAD /maps/nav.map HTTP/1.0",
                                  "HEAD /imagemap/maps/nav.map HTTP/1.0",
                                  "HEAD /maps/nav.map HTTP/1.0",
                                  "HEAD /imagemap/maps/gone.map HTTP/1.0",
                                  "HEAD /maps/gone.map HTTP/1.0",
                                  "HEAD /gone.map HTTP/1.0",
                                  // Images, then the map file, once, then its entries.
                                  "GET /nav.gif HTTP/1.0",
                                  "GET /maps/nav.map HTTP/1.0",
                                  "GET /one.html HTTP/1.0",
                                  "GET /maps/two.html HTTP/1.0",
                              }));

    // Both links to the map go through the mirror's imagemap program; the
    // one whose map was not found is removed, its image kept.
    const std::string mapLink = "<a href=\"/cgi-bin/imagemap" + host() + "/maps/nav.map\"><img src=\"nav.gif\" ismap></a>\n";
    EXPECT_EQ(slurp(mirrored("/page.html")), mapLink + mapLink + "<a><img src=\"nav.gif\" ismap></a>\n");
    // The entries point into the mirror, in the CERN layout asked for.
    EXPECT_EQ(slurp(mirrored("/maps/nav.map")), "# navigation\n"
                                                "rect  (0,0) (10,10) " + host() + "/one.html\n"
                                                "circle  (50,50) 20 " + host() + "/maps/two.html\n"
                                                "default " + host() + "/page.html\n");
    EXPECT_EQ(slurp(mirrored("/one.html")), "<p>one");
    EXPECT_EQ(slurp(mirrored("/maps/two.html")), "<p>two");
    EXPECT_EQ(mapCommands(), mirrored("/maps/nav.map") + "\n");

    const Maps maps = takeMaps();
    const std::string gone = url("/cgi-bin/imagemap/maps/gone.map");
    EXPECT_NE(maps.remote.find("<li>Unknown Map Type: <a href=\"" + gone + "\">" + gone + "</a>\n"), std::string::npos)
        << maps.remote;
    EXPECT_NE(maps.local.find("<li>Map: <a href=\"#" + mirrored("/maps/nav.map") + "\"><b>" + host() + "/maps/nav.map</b>"),
              std::string::npos)
        << maps.local;
    // The second link found the first one's map file queued: the crawl took
    // that file up once.
    const std::string entry = "<a name=\"" + mirrored("/maps/nav.map") + "\">";
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = maps.local.find(entry, at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(entries, 1u) << maps.local;
}

TEST_F(ImagemapCrawl, AMapOnlyRunFetchesTheMapFileWithGet)
{
    settings.setLocalpath("");
    server.on("/page.html", html(kImagemapAnchor));
    server.on("/maps/nav.map", plain("rect /pic.gif 0,0 1,1\nrect /one.html 0,0 1,1\n"));
    server.on("/one.html", html("<p>one"));
    start("/page.html");

    EXPECT_EQ(runCrawl(), 0);

    // Names that are not HTML get HEAD, the map file a GET: its entries are
    // what the run follows. Images are not asked for.
    EXPECT_EQ(requestLines(), (std::vector<std::string>{
                                  "GET /robots.txt HTTP/1.0",
                                  "GET /page.html HTTP/1.0",
                                  "HEAD /imagemap/maps/nav.map HTTP/1.0",
                                  "HEAD /maps/nav.map HTTP/1.0",
                                  "GET /maps/nav.map HTTP/1.0",
                                  "HEAD /pic.gif HTTP/1.0",
                                  "GET /one.html HTTP/1.0",
                              }));
}

TEST_F(ImagemapCrawl, APageServedAsTheMapFileIsNotSavedAsTheMap)
{
    logMapCommands();
    const std::string earlier = "rect " + host() + "/old.html 0,0 1,1\n";
    ASSERT_EQ(platform::makeWritableDirectory(mirrored("/maps"), 0755), 0);
    {
        platform::FileHandle f = platform::openFile(mirrored("/maps/nav.map"), "wb");
        std::fputs(earlier.c_str(), f.get());
    }
    server.on("/page.html", html(kImagemapAnchor));
    // The probe finds the map file; fetched, it is an error page sent with 200.
    server.on("/maps/nav.map", plain(""));
    server.on("/maps/nav.map", html("<html><head><title>No such map</title></head></html>\n"));
    start("/page.html");

    EXPECT_EQ(runCrawl(), 0);

    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/page.html", "/imagemap/maps/nav.map",
                                                          "/maps/nav.map", "/nav.gif", "/maps/nav.map"}));
    EXPECT_EQ(slurp(mirrored("/maps/nav.map")), earlier);
    EXPECT_EQ(mapCommands(), "");
    EXPECT_NE(takeMaps().remote.find("Invalid map type.  Server probably returned wrong error code."),
              std::string::npos);
}

}  // namespace
