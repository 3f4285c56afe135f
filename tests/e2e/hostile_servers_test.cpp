// The built program against servers that misbehave: answers cut off, reset,
// garbage, too large, too slow, endless header blocks and redirections that
// name thousands of places. Whatever the server does, a good copy already in
// the mirror keeps its bytes, the screen and the maps say what happened, the
// run ends by itself, and memory stays small. Every reply is bounded, so no
// case can send or write more than a few megabytes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/http_server.h"
#include "support/mirror_run.h"
#include "support/scratch.h"

namespace {

using std::chrono::milliseconds;

// The program's whole peak memory may not pass this, whatever a server sends.
constexpr long kPeakKilobytes = 64 * 1024;

struct HostileSite {
    TempDir dir;
    ScriptedHttpServer server;

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // The name of path's copy below the mirror.
    std::string copy(const std::string& path) const
    {
        return "mirror/127.0.0.1_" + std::to_string(server.port()) + path;
    }
    // A good copy of path from an earlier run.
    std::string plant(const std::string& path) const
    {
        std::string bytes = "<html><body><p>the good copy of " + path + "</p>";
        while (bytes.size() < 10000) bytes += "<p>kept text</p>\n";
        bytes += "</body></html>\n";
        dir.write(copy(path), bytes);
        return bytes;
    }
};

std::string headers(const std::string& type) { return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n"; }

// The staging files left in directory: none, whatever ended a save.
std::vector<std::string> stagingNames(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".quillmere-")) names.push_back(name);
    }
    return names;
}

struct HostileCase {
    const char* name;
    CannedReply reply;
    const char* extra;     // configuration lines
    const char* expected;  // what the screen and the remote map must show
};

// Each answer ends without a whole document; the copy there was stays.
TEST(HostileServers, NoCutOffOrForeignAnswerReplacesAGoodCopy)
{
    const std::string body3k(3000, 'x');
    CannedReply resetMidBody{headers("text/html") + "\r\n" + body3k};
    resetMidBody.reset = true;
    resetMidBody.delay = milliseconds(0);
    CannedReply endlessBody{headers("text/html") + "\r\n"};
    endlessBody.tail = std::string(64 * 1024, 'y');
    endlessBody.tailBytes = 8 * 1024 * 1024;
    CannedReply endlessHeaders{headers("text/html")};
    endlessHeaders.tail = "X-Filler: " + std::string(100, 'z') + "\r\n";
    endlessHeaders.tailBytes = 4 * 1024 * 1024;
    CannedReply trickle{headers("text/html") + "X-Slow: " + std::string(200, 's') + "\r\n\r\n<p>late"};
    trickle.byteInterval = milliseconds(50);
    std::string garbage;
    for (int i = 0; i < 3400; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));

    const std::vector<HostileCase> cases = {
        {"half a header block, then the end", CannedReply{"HTTP/1.0 200 OK\r\nContent-Type: text/ht"}, "",
         "Incomplete transfer"},
        {"a body shorter than its Content-Length",
         CannedReply{headers("text/html") + "Content-Length: 10000\r\n\r\n" + body3k}, "", "Incomplete transfer"},
        {"a reset before the end of a body without a length", resetMidBody, "", "Connection reset by peer"},
        {"a redirection's note", CannedReply{ScriptedHttpServer::reply(302, {"Location: /moved.html"}, "moved")}, "",
         "Document moved to: "},
        {"a status line of binary garbage", CannedReply{garbage}, "", "No valid status line in the answer"},
        {"an endless body past maxsize", endlessBody, "maxsize 1M\n", "Larger than maxsize (1048576 bytes): "},
        {"a Content-Length past maxsize", CannedReply{headers("text/html") + "Content-Length: 5000000\r\n\r\n<p>"},
         "maxsize 100k\n", "Larger than maxsize (102400 bytes): "},
        {"endless header lines", endlessHeaders, "", "Header block longer than 64 KB"},
        {"a header block trickled past maxtime", trickle, "maxtime 2\n", "Time limit of 2 s (maxtime) reached: "},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostileSite site;
        site.server.on("/page.html", c.reply);
        const std::string good = site.plant("/page.html");
        const MirrorRun run = mirrorSite(site.dir, site.url("/page.html"), c.extra);
        // The redirection leads to a page the site does not have.
        const bool redirection = c.reply.raw.starts_with("HTTP/1.0 302");
        EXPECT_EQ(run.status, redirection ? kExitBrokenLinks : 0) << run.output;
        EXPECT_EQ(site.dir.read(site.copy("/page.html")), good);
        // A redirection is told in the maps alone.
        if (!redirection) {
            EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        }
        EXPECT_LT(run.peakKilobytes, kPeakKilobytes);
        EXPECT_NE(site.dir.read("mirror/mapindex.html").find(c.expected), std::string::npos);
        EXPECT_EQ(stagingNames(site.dir.file(site.copy(""))), std::vector<std::string>{});
    }
}

// A page of garbage, a cut-off header block and a silent server leave no new
// file at all, and a silent server is not asked for the directory form too.
TEST(HostileServers, AnAnswerThatIsNoAnswerIsNotSavedAsAPage)
{
    CannedReply silent{""};
    silent.silent = true;
    const std::vector<std::pair<const char*, CannedReply>> cases = {
        {"garbage", CannedReply{std::string(2000, '\x01') + "\r\n\r\n<p>not a page"}},
        {"cut-off headers", CannedReply{"HTTP/1.0 200 OK\r\nContent-Le"}},
        {"silence", silent},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        HostileSite site;
        site.server.on("/new.html", reply);
        const MirrorRun run = mirrorSite(site.dir, site.url("/new.html"), "maxtime 1\n");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(platform::fileExists(site.dir.file(site.copy("/new.html"))));
        for (const std::string& target : site.server.targets()) EXPECT_NE(target, "/new.html/");
    }
}

// Only the first of a thousand Location lines is followed.
TEST(HostileServers, OneRedirectionLeadsToOnePlace)
{
    HostileSite site;
    std::vector<std::string> locations;
    for (int i = 0; i < 1000; ++i) locations.push_back("Location: /to" + std::to_string(i) + ".html");
    site.server.on("/start.html", ScriptedHttpServer::reply(302, locations, "moved"));
    site.server.otherwise(CannedReply{ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>here")});
    const MirrorRun run = mirrorSite(site.dir, site.url("/start.html"));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> targets = site.server.targets();
    EXPECT_EQ(targets, (std::vector<std::string>{"/robots.txt", "/start.html", "/to0.html"}));
}

// After three time-outs in a row the server's other queued URLs are not
// waited for: each is told as not answering.
TEST(HostileServers, AServerThatTimesOutThreeTimesInARowIsNotAskedAgain)
{
    HostileSite site;
    std::string links;
    for (const char* name : {"a", "b", "c", "d", "e"}) links += "<a href=\"" + std::string(name) + ".html\">x</a>";
    site.server.on("/start.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, links));
    CannedReply silent{""};
    silent.silent = true;
    site.server.otherwise(silent);
    site.server.on("/robots.txt", ScriptedHttpServer::reply(404, {}, "none"));
    const MirrorRun run = mirrorSite(site.dir, site.url("/start.html"), "maxtime 1\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(site.server.targets(),
              (std::vector<std::string>{"/robots.txt", "/start.html", "/a.html", "/b.html", "/c.html"}));
    std::size_t skipped = 0;
    for (std::size_t at = 0; (at = run.output.find("Server not answering", at)) != std::string::npos; ++at) ++skipped;
    EXPECT_EQ(skipped, 2u) << run.output;
    EXPECT_NE(site.dir.read("mirror/mapindex.html").find("Server not answering: " + site.url("/e.html")),
              std::string::npos);
}

// A robots.txt is read up to 500 KB: a rule within counts, one past it does
// not, and the endless rest is never read.
TEST(HostileServers, ARobotsTxtIsReadUpToItsBound)
{
    HostileSite site;
    std::string robots = "User-agent: *\nDisallow: /near/\n";
    robots += std::string(600 * 1024, '#') + "\nDisallow: /far/\n";
    CannedReply endless{headers("text/plain") + "\r\n" + robots};
    endless.tail = "# more\n";
    endless.tailBytes = 4 * 1024 * 1024;
    site.server.on("/robots.txt", endless);
    site.server.on("/start.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"},
                                                             "<a href=\"near/a.html\">n</a><a href=\"far/b.html\">f</a>"));
    site.server.otherwise(CannedReply{ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>here")});
    const MirrorRun run = mirrorSite(site.dir, site.url("/start.html"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(site.server.targets(), (std::vector<std::string>{"/robots.txt", "/start.html", "/far/b.html"}));
    EXPECT_LT(run.peakKilobytes, kPeakKilobytes);
}

}  // namespace
