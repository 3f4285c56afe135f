// `keepalive true` against nginx, over http and https: a small site comes
// whole on one connection (robots.txt, a HEAD probe, pages and images
// alike), and the mirror is the one the default's connection a request gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/mirror_run.h"
#include "support/nginx.h"
#include "support/site.h"

namespace {

// Pages in two directories, an image in a third, and a file whose name
// tells nothing of its type, which the crawl asks for with HEAD first.
std::string writeSite(const TempDir& dir)
{
    dir.write("site/index.html", "<html><body><a href=\"a/one.html\">one</a> <a href=\"a/two.html\">two</a>"
                                 " <a href=\"b/\">b</a> <a href=\"notes\">notes</a>"
                                 " <img src=\"img/logo.gif\"></body></html>\n");
    dir.write("site/a/one.html", "<html><body><a href=\"two.html\">two</a> <a href=\"../b/\">b</a></body></html>\n");
    dir.write("site/a/two.html", "<html><body><img src=\"../img/logo.gif\"> page two</body></html>\n");
    dir.write("site/b/index.html", "<html><body><a href=\"../index.html\">home</a></body></html>\n");
    dir.write("site/img/logo.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
    dir.write("site/notes", "plain notes\n");
    return dir.file("site");
}

// Every file of a mirror, by name, with its bytes; in the maps the mirror's
// own path is MIRROR, and the heading with the run's time is left out.
std::vector<std::pair<std::string, std::string>> mirrorFiles(const TempDir& dir)
{
    const std::string root = dir.file("mirror");
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : filesBelow(root)) {
        std::string text = dir.read("mirror/" + name);
        for (std::size_t at = 0; (at = text.find(root, at)) != std::string::npos;) text.replace(at, root.size(), "MIRROR");
        if (const std::size_t heading = text.find("<H2>"); heading != std::string::npos)
            text.erase(heading, text.find('\n', heading) - heading);
        files.emplace_back(name, text);
    }
    return files;
}

struct LoggedRequests {
    std::set<std::string> connections;  // the serial numbers seen
    std::vector<std::string> requests;   // "GET /a/one.html HTTP/1.1", in order
};
LoggedRequests readConnectionsLog(const std::string& log)
{
    LoggedRequests logged;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string connection, count;
        fields >> connection >> count;
        logged.connections.insert(connection);
        std::string request;
        std::getline(fields >> std::ws, request);
        logged.requests.push_back(request);
    }
    return logged;
}

TEST(KeepAlive, ASmallSiteComesWholeOnOneConnectionAndMirrorsAsWithout)
{
    ASSERT_TRUE(NginxServer::available());
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TempDir dir;
        const std::string log = dir.file("connections.log");
        const std::string directives = "access_log \"" + log + "\" connections;\n";
        const TestCertificates certificates(dir);
        const ServerCertificate certificate = certificates.issue("server", {});
        const std::string root = writeSite(dir);
        NginxServer nginx = tls ? NginxServer(root, directives, {certificate.certificate, certificate.key})
                                : NginxServer(root, directives);
        ASSERT_TRUE(nginx.started());
        const std::string trust = tls ? "cacert " + certificates.authorityFile() + "\n" : std::string();

        TempDir plainDir, keptDir;
        const MirrorRun plain = mirrorSite(plainDir, nginx.url("/"), trust);
        ASSERT_EQ(plain.status, 0) << plain.output;
        const LoggedRequests before = readConnectionsLog(dir.read("connections.log"));
        const MirrorRun kept = mirrorSite(keptDir, nginx.url("/"), trust + "keepalive true\n");
        ASSERT_EQ(kept.status, 0) << kept.output;
        const std::string all = dir.read("connections.log");
        LoggedRequests after = readConnectionsLog(all);
        after.requests.erase(after.requests.begin(), after.requests.begin() + static_cast<long>(before.requests.size()));
        for (const std::string& c : before.connections) after.connections.erase(c);

        EXPECT_EQ(mirrorFiles(keptDir), mirrorFiles(plainDir));
        EXPECT_EQ(before.connections.size(), before.requests.size()) << all;
        EXPECT_EQ(after.connections.size(), 1u) << all;
        std::vector<std::string> asked = before.requests;
        for (std::string& request : asked) request.replace(request.size() - 3, 3, "1.1");
        EXPECT_EQ(after.requests, asked) << all;
        EXPECT_NE(std::find(asked.begin(), asked.end(), "HEAD /notes HTTP/1.1"), asked.end()) << all;
    }
}

// The fixture site, with its redirections, error pages, queries and frames:
// the same mirror with keepalive as without, all of it on one connection
// (the bodies of the 404 pages and of the redirections read to their end).
TEST(KeepAlive, TheFixtureSiteMirrorsTheSameOnOneConnection)
{
    ASSERT_TRUE(NginxServer::available());
    TempDir dir;
    const std::string log = dir.file("connections.log");
    NginxServer nginx(std::string(QUILLMERE_FIXTURES) + "/site",
                      std::string(kFixtureSiteDirectives) + "\n        access_log \"" + log + "\" connections;\n");
    ASSERT_TRUE(nginx.started());
    TempDir plainDir, keptDir;
    const MirrorRun plain = mirrorSite(plainDir, nginx.url("/"));
    ASSERT_EQ(plain.status, kExitBrokenLinks) << plain.output;
    const LoggedRequests before = readConnectionsLog(dir.read("connections.log"));
    const std::size_t plainRequests = before.requests.size();
    const MirrorRun kept = mirrorSite(keptDir, nginx.url("/"), "keepalive true\n");
    ASSERT_EQ(kept.status, kExitBrokenLinks) << kept.output;
    const std::string all = dir.read("connections.log");
    LoggedRequests logged = readConnectionsLog(all);
    for (const std::string& c : before.connections) logged.connections.erase(c);

    EXPECT_EQ(mirrorFiles(keptDir), mirrorFiles(plainDir));
    EXPECT_EQ(logged.requests.size(), 2 * plainRequests) << all;
    EXPECT_EQ(before.connections.size(), plainRequests) << all;
    EXPECT_EQ(logged.connections.size(), 1u) << all;
}

}  // namespace
