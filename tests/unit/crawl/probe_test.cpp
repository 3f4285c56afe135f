// The probe of links whose names carry no known extension: the name as
// written is asked first, its "/" form only when that brings nothing usable.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawl/probe.h"
#include "unit/http/http_fixture.h"
#include "store/local_names.h"

namespace {

class ProbeTest : public HttpFixture {
protected:
    std::string local(const std::string& path) const
    {
        return dir() + "/h.test_" + std::to_string(server.port()) + path;
    }
};

TEST_F(ProbeTest, EachNameSettlesAsItsAnswersSay)
{
    struct Case {
        const char* path;
        std::vector<std::pair<const char*, int>> answers;  // target, status
        std::vector<std::string> asked;
        int result;
        const char* newFile;  // below the server's directory
        const char* oldPath;
    };
    const Case cases[] = {
        // A script answering with an image keeps its name and gets the extension.
        {"/cgi-bin/counter", {{"/cgi-bin/counter", 200}}, {"/cgi-bin/counter"}, 1, "/cgi-bin/counter.gif",
         "/cgi-bin/counter"},
        // A page without extension.
        {"/about", {{"/about", 200}}, {"/about"}, 1, "/about.html", "/about"},
        // A directory asked for without its "/".
        {"/docs", {{"/docs", 301}, {"/docs/", 200}}, {"/docs", "/docs/"}, 1, "/docs/index.html", "/docs/"},
        // A query is never given a "/".
        {"/view?id=15", {{"/view?id=15", 404}}, {"/view?id=15"}, 0, "/view_id_15", "/view?id=15"},
        // Neither form answers.
        {"/gone", {{"/gone", 404}, {"/gone/", 404}}, {"/gone", "/gone/"}, 0, "/gone", "/gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::size_t before = server.targets().size();
        for (const auto& [target, status] : c.answers) {
            const std::string type = std::string(c.path) == "/cgi-bin/counter" ? "image/gif" : "text/html";
            server.on(target, ScriptedHttpServer::reply(status, {"Content-Type: " + type}, ""));
        }
        UrlRecordPtr r = record(c.path);
        takeMaps();
        term().take();
        EXPECT_EQ(probeUnknownType(*r), c.result);
        const std::vector<std::string> all = server.targets();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.asked);
        for (std::size_t i = before; i < all.size(); ++i)
            EXPECT_EQ(server.requests()[i].rfind("HEAD ", 0), 0u);
        EXPECT_EQ(r->NewFile.str(), local(c.newFile));
        EXPECT_EQ(r->OldPath.str(), c.oldPath);
        const Maps maps = takeMaps();
        const bool unknown = c.result == 0;
        EXPECT_EQ(maps.remote.find("\nUnknown file extension\n") != std::string::npos, unknown) << maps.remote;
        EXPECT_EQ(term().output.find("Unknown File Extension") != std::string::npos, unknown);
    }
}

TEST_F(ProbeTest, NamesWithAKnownExtensionAreNotAsked)
{
    UrlRecordPtr r = record("/a/page.html");
    EXPECT_EQ(probeUnknownType(*r), 0);
    UrlRecordPtr ftp = newNamedUrlRecord("ftp://h.test/pub/file", nullptr);
    EXPECT_EQ(probeUnknownType(*ftp), 0);
    EXPECT_TRUE(server.targets().empty());
}

}  // namespace
