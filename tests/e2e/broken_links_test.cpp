// The built program mirroring a small site with links that lead nowhere: a
// page and an image that are not there, a page whose server fails. Each is
// named with its status on the screen and in both maps, its entry in the
// local map is marked, the closing line counts them, and the run ends with
// the status of its own; a file that could not be written still says 74.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/http_server.h"
#include "support/mirror_run.h"
#include "support/scratch.h"

namespace {

void serveSiteWithBrokenLinks(ScriptedHttpServer& server)
{
    const auto html = [](int status, const std::string& body) {
        return ScriptedHttpServer::reply(status, {"Content-Type: text/html"},
                                         "<html><body>" + body + "</body></html>\n");
    };
    // Not a link: its absence breaks nothing.
    server.on("/robots.txt", ScriptedHttpServer::reply(404, {"Content-Type: text/html"}, "no rules"));
    server.on("/", html(200, "<a href=\"a.html\">A</a> <a href=\"missing.html\">M</a> <a href=\"fails.html\">F</a>"
                             " <img src=\"gone.png\">"));
    server.on("/a.html", html(200, "a page"));
    server.on("/missing.html", html(404, "no such page"));
    server.on("/fails.html", html(500, "the server failed"));
    server.on("/gone.png", html(404, "no such image"));
}

// The text of the local map's entry for the file named shown (its path from
// the mirror root, as the entry shows it): from its name up to the next entry.
std::string entryOf(const std::string& map, const std::string& shown)
{
    const std::size_t at = map.find("<b>" + shown + "</b>");
    if (at == std::string::npos) return {};
    return map.substr(at, map.find("<LI>", at) - at);
}

TEST(BrokenLinks, EachIsToldWithItsStatusMarkedInTheLocalMapCountedAndEndsTheRunWithItsStatus)
{
    ScriptedHttpServer server;
    serveSiteWithBrokenLinks(server);
    TempDir dir;
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string host = "/127.0.0.1_" + std::to_string(server.port());
    const MirrorRun run = mirrorSite(dir, origin + "/");
    EXPECT_EQ(run.status, kExitBrokenLinks) << run.output;

    const std::string local = fileContents(dir.file("mirror/locindex.html"));
    const std::string remote = fileContents(dir.file("mirror/mapindex.html"));
    struct Broken {
        const char* path;
        const char* told;
    };
    const Broken broken[] = {
        {"/missing.html", "404 Not Found"},
        {"/fails.html", "500 Internal Server Error"},
        {"/gone.png", "404 Not Found"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.path);
        const std::string line = std::string("Broken link (") + b.told + "): " + origin + b.path;
        EXPECT_NE(run.output.find("*** " + line), std::string::npos) << run.output;
        EXPECT_NE(remote.find("<br>" + line + "\n"), std::string::npos) << remote;
        EXPECT_NE(entryOf(local, host + b.path).find("<span class=\"broken\">[broken]</span> " + line + "\n"),
                  std::string::npos)
            << local;
    }
    // Only those: the good page, the start page and the missing robots.txt are none.
    for (const std::string& map : {local, remote}) {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = map.find("Broken link (", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, 3u) << map;
    }
    EXPECT_EQ(entryOf(local, host + "/a.html").find("broken"), std::string::npos) << local;
    EXPECT_EQ(run.output.find("robots.txt"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" received in "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" s; 3 broken links; maps: "), std::string::npos) << run.output;

    // The error pages are kept where no copy was, as pages; the image's is not
    // kept under the image's name.
    EXPECT_NE(fileContents(dir.file("mirror" + host + "/missing.html")).find("no such page"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("mirror" + host + "/gone.png")));
}

TEST(BrokenLinks, AFileThatCouldNotBeWrittenOutranksThem)
{
    ScriptedHttpServer server;
    serveSiteWithBrokenLinks(server);
    TempDir dir;
    std::filesystem::create_directories(dir.file("log-is-a-directory"));
    const MirrorRun run = mirrorSite(dir, "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                                     "server-file " + dir.file("log-is-a-directory") + "\n");
    EXPECT_EQ(run.status, 74) << run.output;
    EXPECT_NE(run.output.find("3 broken links; 1 file could not be written"), std::string::npos) << run.output;
}

}  // namespace
