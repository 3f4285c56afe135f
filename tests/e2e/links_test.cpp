// Symbolic links planted inside a mirror, as anyone who once could write
// into it might leave them, and the built program mirroring a small site
// into it: nothing is written through a link below the local path (the
// file or directory it points at is left as it was), each link met is named
// on the screen and in the maps that are open, and the local path itself
// may be a link.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/mirror_run.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Every file below dir with its bytes (a directory as an empty entry).
std::map<std::string, std::string> contentsBelow(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        files[fs::relative(entry.path(), dir).string()] = entry.is_regular_file() ? fileContents(entry.path()) : "";
    return files;
}

void serveSmallSite(ScriptedHttpServer& server)
{
    const auto page = [](const std::string& body) {
        return ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<html><body>" + body + "</body></html>\n");
    };
    server.on("/", page("<a href=\"a.html\">A</a> <a href=\"sub/b.html\">B</a> "
                        "<a href=\"mailto:someone@example.org\">Mail</a>"));
    server.on("/a.html", page("a page"));
    server.on("/sub/b.html", page("b page"));
}

struct LinkCase {
    const char* name;
    // Plants the links in mirror (the host's directory named host), all to
    // outside; returns the link the run must name, empty for none.
    std::function<std::string(const std::string& mirror, const std::string& host, const std::string& outside)> plant;
    std::string extra;          // configuration lines, "MIRROR" standing for the mirror's name
    std::vector<std::string> maps;  // the maps that say it (those open, or opened, when it is met)
    std::string savedCopy;      // a copy below the host's directory that must be there
};

std::string withMirror(std::string text, const std::string& mirror)
{
    for (std::size_t at; (at = text.find("MIRROR")) != std::string::npos;) text.replace(at, 6, mirror);
    return text;
}

TEST(SymbolicLinks, NothingIsWrittenThroughALinkBelowTheLocalPath)
{
    const LinkCase cases[] = {
        {"the local map",
         [](const std::string& mirror, const std::string&, const std::string& outside) {
             fs::create_symlink(outside + "/keep.txt", mirror + "/locindex.html");
             return mirror + "/locindex.html";
         },
         "", {"mapindex.html"}, "index.html"},
        {"the remote map, dangling",
         [](const std::string& mirror, const std::string&, const std::string& outside) {
             fs::create_symlink(outside + "/new.html", mirror + "/mapindex.html");
             return mirror + "/mapindex.html";
         },
         "", {"locindex.html"}, "index.html"},
        {"a host's directory",
         [](const std::string& mirror, const std::string& host, const std::string& outside) {
             fs::create_symlink(outside, mirror + "/" + host);
             return mirror + "/" + host;
         },
         "", {"locindex.html", "mapindex.html"}, ""},
        {"a directory below a host's",
         [](const std::string& mirror, const std::string& host, const std::string& outside) {
             fs::create_directory(mirror + "/" + host);
             fs::create_symlink(outside, mirror + "/" + host + "/sub");
             return mirror + "/" + host + "/sub";
         },
         "", {"locindex.html", "mapindex.html"}, "a.html"},
        {"a copy's own name, replaced and not followed",
         [](const std::string& mirror, const std::string& host, const std::string& outside) {
             fs::create_directory(mirror + "/" + host);
             fs::create_symlink(outside + "/keep.txt", mirror + "/" + host + "/a.html");
             return std::string();
         },
         "", {"locindex.html", "mapindex.html"}, "a.html"},
        {"a log, named before the local path",
         [](const std::string& mirror, const std::string&, const std::string& outside) {
             fs::create_symlink(outside + "/keep.txt", mirror + "/mailto.log");
             return mirror + "/mailto.log";
         },
         "localpath /\nmailto-file MIRROR/mailto.log\nlocalpath MIRROR\n", {}, "index.html"},
        {"a log, named after it",
         [](const std::string& mirror, const std::string&, const std::string& outside) {
             fs::create_symlink(outside + "/keep.txt", mirror + "/servers.log");
             return mirror + "/servers.log";
         },
         "server-file MIRROR/servers.log\n", {}, "index.html"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        serveSmallSite(server);
        TempDir dir;
        const std::string mirror = dir.sub("mirror");
        const std::string outside = dir.sub("outside");
        dir.write("outside/keep.txt", "the bytes to keep\n");
        const std::string host = "127.0.0.1_" + std::to_string(server.port());
        const std::string link = c.plant(mirror, host, outside);
        const auto before = contentsBelow(outside);

        const MirrorRun run = mirrorSite(dir, "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                                         withMirror(c.extra, mirror));
        ASSERT_NE(run.status, -1) << run.output;
        EXPECT_EQ(contentsBelow(outside), before) << run.output;
        if (!c.savedCopy.empty()) {
            EXPECT_TRUE(fs::is_regular_file(mirror + "/" + host + "/" + c.savedCopy)) << run.output;
        }
        if (link.empty()) {
            EXPECT_EQ(run.output.find("Symbolic link not followed"), std::string::npos) << run.output;
            EXPECT_FALSE(fs::is_symlink(mirror + "/" + host + "/a.html"));
            EXPECT_EQ(fileContents(mirror + "/" + host + "/a.html"), "<html><body>a page</body></html>\n");
            continue;
        }
        EXPECT_NE(run.output.find("  *** Symbolic link not followed: \"" + link + "\"\n\r"), std::string::npos)
            << run.output;
        EXPECT_TRUE(fs::is_symlink(link));
        for (const std::string& map : c.maps) {
            const std::string text = fileContents(mirror + "/" + map);
            const std::size_t line = text.find("<br>Symbolic link not followed: " + link + "\n");
            EXPECT_NE(line, std::string::npos) << map << "\n" << text;
            EXPECT_GT(line, text.find("<ul>\n")) << map << "\n" << text;
        }
    }
}

// A user may keep the mirror elsewhere and make the local path a link to it.
TEST(SymbolicLinks, TheLocalPathItselfMayBeALink)
{
    ScriptedHttpServer server;
    serveSmallSite(server);
    TempDir dir;
    const std::string real = dir.sub("elsewhere");
    fs::create_directory_symlink(real, dir.file("mirror"));
    const MirrorRun run = mirrorSite(dir, "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                                     "server-file " + dir.file("mirror/servers.log") + "\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Symbolic link not followed"), std::string::npos) << run.output;
    const std::string host = real + "/127.0.0.1_" + std::to_string(server.port());
    for (const char* copy : {"/index.html", "/a.html", "/sub/b.html"}) EXPECT_TRUE(fs::is_regular_file(host + copy)) << copy;
    for (const char* file : {"/locindex.html", "/mapindex.html", "/servers.log"})
        EXPECT_FALSE(fileContents(real + file).empty()) << file;
}

}  // namespace
