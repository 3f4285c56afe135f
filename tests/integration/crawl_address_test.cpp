// Crawls that depend on how servers are addressed: a server on the IPv6
// loopback named by its address in brackets, and pages that link to many
// hosts the host limit keeps out, whose names must cost no lookup.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "platform/process.h"
#include "support/http_server.h"
#include "unit/crawl/map_fixture.h"

namespace {

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

const std::string kHtml = "Content-Type: text/html";

// Every name the resolver is asked, in order; it answers only for the names
// given to it, with 127.0.0.1.
class CountingResolver {
public:
    explicit CountingResolver(std::vector<std::string> known) : known_(std::move(known))
    {
        platform::setResolver([this](const std::string& name) -> std::optional<platform::HostInfo> {
            asked.push_back(name);
            for (const std::string& k : known_)
                if (k == name) return platform::HostInfo{name, {platform::Address::v4(htonl(INADDR_LOOPBACK))}};
            return std::nullopt;
        });
    }
    std::vector<std::string> asked;

private:
    std::vector<std::string> known_;
};

class CrawlOverIpv6 : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        settings.sleep = 0;
    }
    ScriptedHttpServer server{ScriptedHttpServer::Loopback::V6};
};

TEST_F(CrawlOverIpv6, AServerOnTheIpv6LoopbackIsMirroredUnderItsAddress)
{
    CountingResolver resolver({});
    const std::string port = std::to_string(server.port());
    const std::string origin = "http://[::1]:" + port;
    server.on("/", ScriptedHttpServer::reply(200, {kHtml},
                                             "<a href=\"a.html\">a</a> <a href=\"" + origin + "/b.html\">b</a>"));
    server.on("/a.html", ScriptedHttpServer::reply(200, {kHtml}, "<p>a"));
    server.on("/b.html", ScriptedHttpServer::reply(200, {kHtml}, "<p>b"));
    ASSERT_EQ(dispatchStartingUrl(origin + "/"), DispatchQueued);
    settings.restrictedhost = "[::1]";  // the host limit the crawl start sets
    EXPECT_EQ(runCrawl(), 0);

    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/", "/a.html", "/b.html"}));
    for (const std::string& request : server.requests())
        EXPECT_NE(request.find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos) << request;
    // An address is its own: no name to look up.
    EXPECT_TRUE(resolver.asked.empty());

    const std::string site = dir() + "/__1_" + port;
    for (const char* file : {"/index.html", "/a.html", "/b.html"})
        EXPECT_TRUE(std::filesystem::exists(site + file)) << file;
    std::ifstream index(site + "/index.html");
    const std::string copy((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
    EXPECT_NE(copy.find("<a href=\"b.html\">b</a>"), std::string::npos) << copy;
    const Maps maps = takeMaps();
    EXPECT_NE(maps.remote.find("<b>" + origin + "/a.html</b>"), std::string::npos) << maps.remote;
    EXPECT_NE(maps.local.find("<a href=\"__1_" + port + "/a.html\">"), std::string::npos) << maps.local;
}

// A page links to a dozen hosts outside the host limit, each twice, and
// shows images of two other hosts, which the host limit never refuses: one
// that resolves, one that does not. The same with the requests sent through
// a proxy, which then alone needs an address.
class ForeignHosts : public MapFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        settings.sleep = 0;
    }

    // The reply for path of host, asked directly or through the proxy.
    void serve(const std::string& host, const std::string& path, const std::string& raw)
    {
        server.on(path, raw);
        server.on("http://" + host + ":" + std::to_string(server.port()) + path, raw);
    }

    ScriptedHttpServer server;
};

TEST_P(ForeignHosts, AreRefusedWithoutALookupWhileImagesOfAnyHostAreResolvedOnce)
{
    const bool viaProxy = GetParam();
    CountingResolver resolver({"h.test", "img.test", "proxy.test"});
    if (viaProxy) {
        settings.proxyhost = "proxy.test";
        settings.proxyport = server.port();
    }
    const std::string port = std::to_string(server.port());
    std::string page = "<a href=\"b.html\">b</a>";
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 12; ++n) page += "<a href=\"http://f" + std::to_string(n) + ".test/x.html\">f</a>";
        page += "<img src=\"http://img.test:" + port + "/i.gif\"><img src=\"http://noimg.test/j.gif\">";
    }
    serve("h.test", "/", ScriptedHttpServer::reply(200, {kHtml}, page));
    serve("h.test", "/b.html", ScriptedHttpServer::reply(200, {kHtml}, "<p>b"));
    serve("img.test", "/i.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a"));
    ASSERT_EQ(dispatchStartingUrl("http://h.test:" + port + "/"), DispatchQueued);
    settings.restrictedhost = "h.test";
    EXPECT_EQ(runCrawl(), 0);

    std::map<std::string, int> lookups;
    for (const std::string& name : resolver.asked) ++lookups[name];
    std::map<std::string, int> expected{{"h.test", 1}, {"img.test", 1}, {"noimg.test", 1}};
    // The proxy is looked up once for all of the run's connections.
    if (viaProxy) expected["proxy.test"] = 1;
    EXPECT_EQ(lookups, expected);
    std::size_t images = 0;
    for (const std::string& target : server.targets()) images += target.ends_with("/i.gif") ? 1 : 0;
    EXPECT_EQ(images, 1u);

    const Maps maps = takeMaps();
    for (const std::string* map : {&maps.local, &maps.remote}) {
        for (int n = 0; n < 12; ++n) {
            const std::string host = "f" + std::to_string(n) + ".test";
            SCOPED_TRACE(host);
            EXPECT_EQ(occurrences(*map, "<li>Link: <a href=\"http://" + host + "/x.html\">http://" + host +
                                            "/x.html</a>\n"),
                      2u);
            EXPECT_EQ(map->find("Unable to resolve host name: " + host), std::string::npos);
            EXPECT_EQ(map->find("Unresolved Server: <a href=\"http://" + host), std::string::npos);
        }
        EXPECT_EQ(occurrences(*map, "<br>Unable to resolve host name: noimg.test\n"), 1u) << *map;
    }
}

INSTANTIATE_TEST_SUITE_P(DirectOrThroughAProxy, ForeignHosts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Proxy" : "Direct"; });

}  // namespace
