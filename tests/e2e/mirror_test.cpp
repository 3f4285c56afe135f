// Whole sites mirrored by the built program in a pseudo-terminal: the
// fixture site from nginx and from the scripted server, the tree it leaves,
// the rewritten pages, the map entries, offline browsing, and a second run
// that asks only for what changed.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/certificates.h"
#include "support/http_server.h"
#include "support/mirror_run.h"
#include "support/nginx.h"
#include "support/pty_runner.h"
#include "support/site.h"
#include "support/scratch.h"

namespace {

const std::string kSite = std::string(QUILLMERE_FIXTURES) + "/site";

// What mirroring the fixture site leaves, the same from every server: the
// host's directory is "127.0.0.1_<port>". Two pages are the server's 404
// answers, kept as the pages they are: a link written in single quotes
// (which are part of the value) and one inside a comment.
std::vector<std::string> expectedTree(int port)
{
    const std::string h = "127.0.0.1_" + std::to_string(port) + "/";
    std::vector<std::string> files = {
        h + "_a/two.html_",  h + "a/deep/index.html", h + "a/deep/three.html", h + "a/index.html",
        h + "a/one.html",    h + "a/two.html",        h + "about.html",        h + "b/four.html",
        h + "b/index.html",  h + "base.html",         h + "c/five.html",       h + "c/six.html",
        h + "cgi-bin/counter.gif", h + "docs/guide/index.html", h + "form.html", h + "frames.html",
        h + "hidden.html",   h + "img/bg.gif",        h + "img/logo.gif",      h + "img/photo.jpg",
        h + "index.html",    h + "list.html_page_1.html", h + "list.html_page_2.html", h + "query.html",
        "locindex.html",     "mapindex.html",
    };
    std::sort(files.begin(), files.end());
    return files;
}

// The rewritten references of the fixture's pages, written by hand.
void checkRewrittenPages(const std::string& mirror, int port)
{
    const std::string h = mirror + "/127.0.0.1_" + std::to_string(port) + "/";
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string index = fileContents(h + "index.html");
    for (const std::string& expected : {
             std::string("<body background=\"img/bg.gif\">"),
             std::string("<a href=\"a/index.html\">Directory with its slash"),
             std::string("<a href=\"b/index.html\">Directory without its slash"),
             std::string("<a href=\"about.html\">A page without an extension"),
             std::string("<a href=\"a/one.html#part\">A fragment"),
             std::string("<a href=\"c/five.html\">No quotes"),
             std::string("<a name=\"top\" href=\"frames.html\">Name before href"),
             std::string("<a HREF=\"form.html\">Upper case"),
             // Refused links are removed, their text kept.
             std::string("<li><a>Another host</a>"),
             std::string("<li><a>Mail</a>"),
             std::string("<li><a>Script</a>"),
             std::string("<img src=\"img/logo.gif\" alt=\"logo\"> <img src=\"cgi-bin/counter.gif\">"),
         })
        EXPECT_NE(index.find(expected), std::string::npos) << expected << "\n" << index;

    EXPECT_NE(fileContents(h + "form.html").find("<form action=\"" + origin + "/cgi-bin/search\" method=\"get\">"),
              std::string::npos)
        << fileContents(h + "form.html");
    EXPECT_NE(fileContents(h + "base.html").find("<!-- base href=\"http://example.test/\"> -->"), std::string::npos)
        << fileContents(h + "base.html");
    const std::string frames = fileContents(h + "frames.html");
    EXPECT_NE(frames.find("<frame src=\"a/one.html\"><frame src=\"b/four.html\">"), std::string::npos) << frames;
    EXPECT_NE(frames.find("<iframe src=\"c/six.html\">"), std::string::npos) << frames;
    EXPECT_NE(fileContents(h + "a/one.html").find("<a href=\"../b/four.html\">Four, from the root"), std::string::npos);
    EXPECT_NE(fileContents(h + "docs/guide/index.html").find("<a href=\"../../about.html\">About"), std::string::npos);
    EXPECT_NE(fileContents(h + "c/five.html").find("<a href=\"../index.html#top\">"), std::string::npos);
    EXPECT_NE(fileContents(h + "query.html").find("<a href=\"list.html_page_1.html\">Page 1</a>"), std::string::npos);
    // Non-HTML content is copied byte for byte.
    EXPECT_EQ(fileContents(h + "img/photo.jpg"), fileContents(kSite + "/img/photo.jpg"));
    EXPECT_EQ(fileContents(h + "cgi-bin/counter.gif"), fileContents(kSite + "/cgi-bin/counter"));
}

// One entry in both maps for each processed document, linking its local copy
// and its remote URL.
void checkMaps(const std::string& mirror, int port)
{
    const std::string local = fileContents(mirror + "/locindex.html");
    const std::string remote = fileContents(mirror + "/mapindex.html");
    const std::string h = "127.0.0.1_" + std::to_string(port);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_NE(local.find("<LI><a href=\"" + h + "/about.html\">&lt;Go&gt;</a>"), std::string::npos) << local;
    EXPECT_NE(remote.find("<LI><a href=\"" + origin + "/about\">&lt;Go&gt;</a>"), std::string::npos) << remote;
    // A link to another host is refused by the host limit without a lookup
    // of the name: no word of a host that nobody asked to be resolved.
    EXPECT_NE(remote.find("<li>Link: <a href=\"http://elsewhere.test/away.html\">"), std::string::npos) << remote;
    for (const std::string* map : {&local, &remote}) {
        EXPECT_EQ(map->find("Unresolved Server: <a href=\"http://elsewhere.test"), std::string::npos);
        EXPECT_EQ(map->find("Unable to resolve host name: elsewhere.test"), std::string::npos);
    }
    EXPECT_NE(remote.find("<li>Service: javascript:"), std::string::npos);
    EXPECT_EQ(remote.find("<a href=\"javascript:"), std::string::npos);
    for (const std::string* map : {&local, &remote}) {
        std::size_t entries = 0;
        for (std::size_t at = 0; (at = map->find("<LI><a href=", at)) != std::string::npos; ++at) ++entries;
        // Every processed URL once; "/" and "/index.html" are one page, and
        // the second of them is not asked for.
        EXPECT_EQ(entries, 24u);
        EXPECT_TRUE(map->ends_with("</ol>\n</ul>\n")) << map->substr(map->size() - std::min<std::size_t>(200, map->size()));
    }
}

std::vector<std::string> brokenPages(const std::string& mirror, int port)
{
    std::vector<std::string> broken;
    // The remote map links the original URLs on purpose.
    for (const std::string& b : brokenLocalLinks(mirror, {"127.0.0.1:" + std::to_string(port)}))
        if (!b.starts_with("mapindex.html:")) broken.push_back(b);
    return broken;
}

void serveFixture(ScriptedHttpServer& server)
{
    serveSite(server, kSite, {{"/cgi-bin/counter", "image/gif"}, {"/about", "text/html"}});
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    for (const char* directory : {"/b", "/docs/guide"})
        server.on(directory, ScriptedHttpServer::reply(301, {"Location: " + origin + directory + "/"}, "moved"));
    const std::string list = fileContents(kSite + "/list.html");
    for (const char* query : {"/list.html?page=1", "/list.html?page=2"})
        server.on(query, ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, list));
}

// Over https the same site makes the same tree: the default port is no part
// of any name, and every local link still resolves.
TEST(Mirror, TheFixtureSiteFromNginxOverHttpsIsMirroredWhole)
{
    ASSERT_TRUE(NginxServer::available());
    TempDir dir;
    const TestCertificates certificates(dir);
    const ServerCertificate server = certificates.issue("server", {});
    NginxServer nginx(kSite, kFixtureSiteDirectives, {server.certificate, server.key});
    ASSERT_TRUE(nginx.started());
    const MirrorRun run = mirrorSite(dir, nginx.url("/"), "cacert " + certificates.authorityFile() + "\n");
    ASSERT_EQ(run.status, kExitBrokenLinks) << run.output;
    EXPECT_EQ(filesBelow(dir.file("mirror")), expectedTree(nginx.port()));
    EXPECT_EQ(brokenPages(dir.file("mirror"), nginx.port()), std::vector<std::string>{});
    EXPECT_EQ(run.output.find("TLS with"), std::string::npos) << run.output;
}

TEST(Mirror, TheFixtureSiteFromNginxBrowsesOfflineAndASecondRunAsksOnlyWhatChanged)
{
    ASSERT_TRUE(NginxServer::available());
    NginxServer nginx(kSite, kFixtureSiteDirectives);
    ASSERT_TRUE(nginx.started());
    TempDir dir;
    const std::string mirrorDir = dir.file("mirror");
    const MirrorRun first = mirrorSite(dir, nginx.url("/"));
    ASSERT_EQ(first.status, kExitBrokenLinks) << first.output;
    EXPECT_EQ(filesBelow(mirrorDir), expectedTree(nginx.port()));
    checkRewrittenPages(mirrorDir, nginx.port());
    checkMaps(mirrorDir, nginx.port());
    EXPECT_EQ(brokenPages(mirrorDir, nginx.port()), std::vector<std::string>{});

    // The copies carry the server's times, so the second run can ask with
    // If-Modified-Since, and the unchanged ones stay as they are.
    const std::string h = mirrorDir + "/127.0.0.1_" + std::to_string(nginx.port()) + "/";
    std::map<std::string, std::filesystem::file_time_type> before;
    for (const char* file : {"img/logo.gif", "img/photo.jpg", "cgi-bin/counter.gif"})
        before[file] = std::filesystem::last_write_time(h + file);
    const std::size_t logged = nginx.accessLog().size();
    const MirrorRun second = mirrorSite(dir, nginx.url("/"), "fileoverwrite modified\n");
    ASSERT_EQ(second.status, kExitBrokenLinks) << second.output;
    const std::string log = nginx.accessLog().substr(logged);
    for (const char* path : {"/img/logo.gif", "/img/photo.jpg", "/cgi-bin/counter"})
        EXPECT_NE(log.find("\"GET " + std::string(path) + " HTTP/1.0\" 304"), std::string::npos) << path << "\n" << log;
    EXPECT_NE(log.find("\"GET /a/one.html HTTP/1.0\" 200"), std::string::npos) << log;
    for (const auto& [file, time] : before) EXPECT_EQ(std::filesystem::last_write_time(h + file), time) << file;
    EXPECT_EQ(filesBelow(mirrorDir), expectedTree(nginx.port()));
    EXPECT_EQ(brokenPages(mirrorDir, nginx.port()), std::vector<std::string>{});
}

TEST(Mirror, TheFixtureSiteFromTheScriptedServerGivesTheSameMirror)
{
    ScriptedHttpServer server;
    serveFixture(server);
    TempDir dir;
    const MirrorRun run = mirrorSite(dir, "http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_EQ(run.status, kExitBrokenLinks) << run.output;
    EXPECT_EQ(filesBelow(dir.file("mirror")), expectedTree(server.port()));
    checkRewrittenPages(dir.file("mirror"), server.port());
    checkMaps(dir.file("mirror"), server.port());
    EXPECT_EQ(brokenPages(dir.file("mirror"), server.port()), std::vector<std::string>{});
}

}  // namespace

namespace {

// A run as cron starts it: no terminal, the output in dir's stdout.txt, and a
// configuration that mirrors into dir's "mirror" with no pause and no depth
// limit, lines adding the rest.
ChildOptions unattendedRun(const TempDir& dir, const std::string& lines)
{
    const std::string config = dir.write("cron.cfg", "interactive false\nuser tester@example.org\n"
                                                     "localpath " + dir.file("mirror") + "\nsleep 0\n"
                                                     "restrictdepth 0\n" + lines);
    ChildOptions options = sandboxedRun(dir, {config}, nullptr);
    options.stdinFile = "/dev/null";
    options.stdoutFile = dir.file("stdout.txt");
    return options;
}

TEST(Mirror, AnUnattendedRunAsCronStartsItNeverWaitsAndCompletes)
{
    // No terminal, no standard input, no TERM: a realm nobody knows and a
    // robots.txt whose rules trip the Forbid warning must not hold the run.
    ScriptedHttpServer server;
    serveFixture(server);
    server.on("/robots.txt", ScriptedHttpServer::reply(200, {"Content-Type: text/plain"},
                                                       "User-agent: quillmere\nDisallow: /forbidden/\n"
                                                       "Disallow: /forbidden/inner/\n"));
    server.on("/members.html", ScriptedHttpServer::reply(401, {"WWW-Authenticate: Basic realm=\"Members\""},
                                                         "<p>members only</p>"));
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    server.on("/cron.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"},
                                                      "<a href=\"/\">Home</a> <a href=\"members.html\">Members</a>"
                                                      " <a href=\"forbidden/x.html\">Forbidden</a>"));

    TempDir dir;
    ChildOptions options = unattendedRun(dir, "add " + origin + "/cron.html\n");
    options.stderrFile = dir.file("stderr.txt");
    PtyProcess run(options);
    // Members declined and the fixture's own missing pages are broken links.
    ASSERT_EQ(run.waitExit(std::chrono::seconds(60)), kExitBrokenLinks) << dir.read("stdout.txt")
                                                                       << dir.read("stderr.txt");

    const std::string out = dir.read("stdout.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // A log: lines end in a line feed, and progress lines are not kept.
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find("Processing:"), std::string::npos) << out;
    EXPECT_EQ(out.find("Reading:"), std::string::npos) << out;
    EXPECT_NE(out.find("\nFile size: "), std::string::npos) << out;
    EXPECT_NE(out.find("Server explicitly forbids this software."), std::string::npos) << out;
    EXPECT_NE(out.find("\nCurrent URL: " + origin + "/members.html\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Quillmere/1.810: "), std::string::npos) << out;
    const std::string remote = fileContents(dir.file("mirror/mapindex.html"));
    EXPECT_NE(remote.find("<a href=\"" + origin + "/forbidden/x.html\">"), std::string::npos) << remote;
    const std::vector<std::string> asked = server.targets();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/forbidden/x.html"), 0);
    EXPECT_TRUE(remote.ends_with("</ol>\n</ul>\n"));
    EXPECT_TRUE(fileContents(dir.file("mirror/locindex.html")).ends_with("</ol>\n</ul>\n"));
    for (const std::string& file : expectedTree(server.port()))
        EXPECT_TRUE(std::filesystem::exists(dir.file("mirror/" + file))) << file;
}

// Lines held for the log are written once a server has kept the run waiting
// for a second: someone following the log sees which URL it waits for.
TEST(Mirror, AnOutputFileShowsTheUrlASlowServerIsAskedFor)
{
    ScriptedHttpServer server;
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    server.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<a href=\"slow.html\">s</a>"));
    CannedReply silent;
    silent.silent = true;
    server.on("/slow.html", silent);

    TempDir dir;
    PtyProcess run(unattendedRun(dir, "add " + origin + "/a.html\n"));
    const std::string line = "\nCurrent URL: " + origin + "/slow.html\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dir.read("stdout.txt").find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(dir.read("stdout.txt").find(line), std::string::npos) << dir.read("stdout.txt");
    run.signal(SIGTERM);
    run.waitExit(std::chrono::seconds(10));
}

// Output to a file is written in blocks; a document command writing to the
// same file must still find everything before it written, and its own
// lines must stay where it ran.
TEST(Mirror, ADocumentCommandsOutputComesWhereItRanInAnOutputFile)
{
    ScriptedHttpServer server;
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    server.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<a href=\"b.html\">b</a>"));
    server.on("/b.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>b</p>"));

    TempDir dir;
    PtyProcess run(unattendedRun(dir, "Command_default echo RAN %r\nadd " + origin + "/a.html\n"));
    ASSERT_EQ(run.waitExit(std::chrono::seconds(60)), 0) << dir.read("stdout.txt");

    const std::string out = dir.read("stdout.txt");
    const std::vector<std::string> inOrder = {"\nCurrent URL: " + origin + "/a.html\n", "\nRAN /a.html\n",
                                              "\nCurrent URL: " + origin + "/b.html\n", "\nRAN /b.html\n",
                                              "\nQuillmere/1.810: 2 documents"};
    std::size_t previous = 0;
    for (const std::string& text : inOrder) {
        const std::size_t at = out.find(text, previous);
        ASSERT_NE(at, std::string::npos) << text << " after " << previous << " in\n" << out;
        previous = at + 1;
    }
}

// A crawled link whose text would run commands if any of it reached the
// shell as code: the page's command gets it exactly, bare, in double and
// in single quotes.
TEST(Mirror, ALinkWrittenToRunCommandsReachesTheDocumentCommandAsText)
{
    const std::string path = "/x$(touch${IFS}pwned)`touch${IFS}pwned`';touch${IFS}pwned;'.html";
    ScriptedHttpServer server;
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    server.on("/robots.txt", ScriptedHttpServer::reply(404, {}, ""));
    server.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"},
                                                   "<a href=\"" + path.substr(1) + "\">x</a>"));
    server.otherwise(CannedReply{ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>x</p>")});

    TempDir dir;
    const std::string seen = dir.file("seen.txt");
    PtyProcess run(unattendedRun(dir, "Command_html printf '%%s\\n' %r \"%u\" '%r' >> " + seen + "\nadd " +
                                          origin + "/a.html\n"));
    ASSERT_EQ(run.waitExit(std::chrono::seconds(60)), 0) << dir.read("stdout.txt");
    EXPECT_EQ(dir.read("seen.txt"),
              "/a.html\n" + origin + "/a.html\n/a.html\n" + path + "\n" + origin + path + "\n" + path + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

}  // namespace
