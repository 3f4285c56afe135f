// https as a user meets it: nginx speaking TLS with certificates made for
// the test, the certificate checks and what lets a server through them, and
// the tunnel through a proxy (the scripted server answering CONNECT).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/certificates.h"
#include "support/http_server.h"
#include "support/mirror_run.h"
#include "support/nginx.h"
#include "support/site.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A two-page site for nginx: the start page and the page it links to.
std::string writeSmallSite(const TempDir& dir)
{
    dir.write("site/index.html", "<html><body><a href=\"page.html\">page</a></body></html>\n");
    dir.write("site/page.html", "<html><body><p>the page</p></body></html>\n");
    return dir.file("site");
}

// The small site served by nginx over TLS, with a certificate issued as
// asked for.
struct TlsSite {
    TlsSite(const TempDir& dir, const TestCertificates::Request& request, std::string_view directives = {})
        : certificates(dir), server(certificates.issue("server", request)),
          nginx(writeSmallSite(dir), directives, {server.certificate, server.key})
    {
    }
    TestCertificates certificates;
    ServerCertificate server;
    NginxServer nginx;
};

std::vector<std::string> smallMirror(const std::string& host, int port)
{
    const std::string h = host + "_" + std::to_string(port) + "/";
    return {h + "index.html", h + "page.html", "locindex.html", "mapindex.html"};
}

// A certificate that fails one check is refused with the library's reason,
// on the screen and in both maps; nothing of its server is saved, and the
// crawl goes on with the next link. The start page is plain HTTP, so that
// the https server is met as a link.
TEST(Tls, ACertificateThatFailsACheckIsRefusedWithItsReasonAndTheCrawlGoesOn)
{
    ASSERT_TRUE(NginxServer::available());
    struct Case {
        const char* name;
        TestCertificates::Request request;
        const char* host;  // as the link names the server
        bool trustAuthority;
        const char* reason;
    };
    const Case cases[] = {
        {"a name the certificate does not hold", {.names = "DNS:wrong.example"}, "localhost", true,
         "hostname mismatch"},
        {"an address the certificate does not hold", {.names = "IP:127.0.0.2"}, "127.0.0.1", true,
         "IP address mismatch"},
        {"expired", {.fromDays = -30, .toDays = -1}, "127.0.0.1", true, "certificate has expired"},
        {"an authority never trusted", {.issuer = TestCertificates::Issuer::Unknown}, "127.0.0.1", true,
         "unable to get local issuer certificate"},
        // The system's store alone does not know the test's authority.
        {"the test's authority without cacert", {}, "127.0.0.1", false, "unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const TlsSite site(dir, c.request);
        const NginxServer& nginx = site.nginx;
        const TestCertificates& certificates = site.certificates;
        ASSERT_TRUE(nginx.started());
        const std::string authority = std::string(c.host) + ":" + std::to_string(nginx.port());

        ScriptedHttpServer start;
        start.on("/", ScriptedHttpServer::reply(200, {"Content-Type: text/html"},
                                                "<a href=\"https://" + authority + "/page.html\">tls</a>"
                                                "<a href=\"/after.html\">after</a>"));
        start.on("/after.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>after"));
        const std::string extra = std::string("restricthost false\n") +
                                  (c.trustAuthority ? "cacert " + certificates.authorityFile() + "\n" : "");
        const MirrorRun run = mirrorSite(dir, "http://127.0.0.1:" + std::to_string(start.port()) + "/", extra);
        ASSERT_EQ(run.status, 0) << run.output;

        const std::string line = "TLS with " + authority + " failed: " + c.reason;
        EXPECT_TRUE(contains(run.output, "*** " + line)) << run.output;
        for (const char* map : {"locindex.html", "mapindex.html"})
            EXPECT_TRUE(contains(dir.read("mirror/" + std::string(map)), "<br>" + line + "\n")) << map;
        const std::string plain = "127.0.0.1_" + std::to_string(start.port()) + "/";
        const std::string refused = std::string(c.host) + "_" + std::to_string(nginx.port());
        std::vector<std::string> expected = {plain + "after.html", plain + "index.html", "locindex.html",
                                             "mapindex.html"};
        EXPECT_EQ(filesBelow(dir.file("mirror")), expected) << "nothing below " << refused;
        // The handshake failed: no request reached the server.
        EXPECT_FALSE(contains(nginx.accessLog(), "GET ")) << nginx.accessLog();
    }
}

// Each way to let a server through: its authority trusted with cacert, or
// no check at all with tlsverify false, which the run says at its start.
TEST(Tls, ATrustedAuthorityOrNoCheckAtAllLetsTheMirrorThrough)
{
    ASSERT_TRUE(NginxServer::available());
    struct Case {
        const char* name;
        TestCertificates::Request request;
        bool useCacert;
        bool warned;
    };
    const Case cases[] = {
        {"cacert", {}, true, false},
        {"tlsverify false", {.names = "DNS:wrong.example", .toDays = -1, .issuer = TestCertificates::Issuer::Unknown},
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const TlsSite site(dir, c.request);
        const NginxServer& nginx = site.nginx;
        const TestCertificates& certificates = site.certificates;
        ASSERT_TRUE(nginx.started());
        const std::string extra =
            c.useCacert ? "cacert " + certificates.authorityFile() + "\n" : std::string("tlsverify false\n");
        const MirrorRun run = mirrorSite(dir, nginx.url("/"), extra);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(filesBelow(dir.file("mirror")), smallMirror("127.0.0.1", nginx.port()));
        EXPECT_EQ(contains(run.output, "Warning: tlsverify false: certificates of https servers are not checked"),
                  c.warned)
            << run.output;
        EXPECT_FALSE(contains(run.output, "TLS with")) << run.output;
        // robots.txt came over TLS too, before the pages.
        EXPECT_TRUE(contains(nginx.accessLog(), "\"GET /robots.txt HTTP/1.0\" 404")) << nginx.accessLog();
    }
}

// A crawl makes a connection per document; each after the first resumes
// the session the server handed out before, so only the first costs a
// whole handshake with the certificate and its check. With TLS 1.3 the
// server hands out a new session on every connection, with TLS 1.2 one
// ticket serves them all.
TEST(Tls, EachConnectionAfterTheFirstResumesTheServersSession)
{
    ASSERT_TRUE(NginxServer::available());
    for (const char* protocol : {"TLSv1.2", "TLSv1.3"}) {
        SCOPED_TRACE(protocol);
        TempDir dir;
        const std::string log = dir.file("sessions.log");
        const TlsSite site(dir, {},
                           "ssl_protocols " + std::string(protocol) + ";\n        access_log \"" + log + "\" sessions;\n");
        ASSERT_TRUE(site.nginx.started());
        const MirrorRun run =
            mirrorSite(dir, site.nginx.url("/"), "cacert " + site.certificates.authorityFile() + "\n");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(filesBelow(dir.file("mirror")), smallMirror("127.0.0.1", site.nginx.port()));
        EXPECT_EQ(dir.read("sessions.log"), ". GET /robots.txt HTTP/1.0\n"
                                            "r GET / HTTP/1.0\n"
                                            "r GET /page.html HTTP/1.0\n");
    }
}

TEST(Tls, AnUnusableCacertEndsTheRunBeforeTheCrawl)
{
    TempDir dir;
    dir.write("empty.pem", "");
    for (const std::string& file : {dir.file("missing.pem"), dir.file("empty.pem")}) {
        SCOPED_TRACE(file);
        const MirrorRun run = mirrorSite(dir, "https://127.0.0.1:1/", "cacert " + file + "\n");
        EXPECT_EQ(run.status, 255) << run.output;
        EXPECT_TRUE(contains(run.output, "Error: cacert " + file + " cannot be used: ")) << run.output;
    }
}

// Through the proxy an https URL takes a tunnel: CONNECT with the server's
// name and port, TLS with the server inside it, and the request the server
// would get directly. The server's credentials go inside TLS alone. A proxy
// that refuses the tunnel is named with its status line, and nothing is
// fetched.
TEST(Tls, ThroughTheProxyATunnelIsAskedForAndARefusalNamesItsStatusLine)
{
    ASSERT_TRUE(NginxServer::available());
    struct Case {
        const char* name;
        std::string answer;
        bool tunnel;
        bool credentials = false;
    };
    const Case cases[] = {
        {"a tunnel", "HTTP/1.0 200 Connection established\r\n\r\n", true},
        {"a tunnel to a server that asks for credentials", "HTTP/1.0 200 Connection established\r\n\r\n", true,
         true},
        {"a refusal", "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string users = dir.write("users", "alice:{PLAIN}s3cret\n");
        const TlsSite site(dir, {},
                           c.credentials ? "auth_basic \"Staff\";\n        auth_basic_user_file \"" + users + "\";"
                                         : std::string());
        const NginxServer& nginx = site.nginx;
        const TestCertificates& certificates = site.certificates;
        ASSERT_TRUE(nginx.started());
        const std::string authority = "127.0.0.1:" + std::to_string(nginx.port());
        ScriptedHttpServer proxy;
        CannedReply answer{c.answer};
        if (c.tunnel) answer.tunnelTo = nginx.port();
        proxy.on(authority, answer);

        // "alice:s3cret" in Base64.
        const std::string authorize = c.credentials ? "Authorize \"Staff\" YWxpY2U6czNjcmV0\n" : "";
        const MirrorRun run = mirrorSite(dir, nginx.url("/"),
                                         "cacert " + certificates.authorityFile() + "\nproxyhost 127.0.0.1\nproxyport " +
                                             std::to_string(proxy.port()) + "\n" + authorize);
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_FALSE(proxy.requests().empty());
        for (const std::string& request : proxy.requests())
            EXPECT_EQ(request, "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n");
        if (c.tunnel) {
            EXPECT_EQ(filesBelow(dir.file("mirror")), smallMirror("127.0.0.1", nginx.port()));
            // The server was asked for its paths, not for the whole URL.
            EXPECT_TRUE(contains(nginx.accessLog(), "\"GET /page.html HTTP/1.0\" 200")) << nginx.accessLog();
            if (c.credentials) {
                EXPECT_TRUE(contains(nginx.accessLog(), " - alice [")) << nginx.accessLog();
            }
        } else {
            const std::string line = "Proxy refused the tunnel to " + authority + ": HTTP/1.0 403 Forbidden";
            EXPECT_TRUE(contains(run.output, "*** " + line)) << run.output;
            for (const char* map : {"locindex.html", "mapindex.html"})
                EXPECT_TRUE(contains(dir.read("mirror/" + std::string(map)), "<br>" + line + "\n")) << map;
            EXPECT_EQ(filesBelow(dir.file("mirror")), (std::vector<std::string>{"locindex.html", "mapindex.html"}));
            EXPECT_EQ(nginx.accessLog(), "");
        }
    }
}

}  // namespace
