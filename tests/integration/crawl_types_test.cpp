// A whole crawl over the scripted server of a page with today's requisites:
// stylesheets, scripts and images named with a query, and the types a server
// sends for them. No name needs a HEAD to learn its type, the copies carry
// their type's extension, the page's links name those very copies, and a
// second run with `fileoverwrite modified` asks for each with its time.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "store/local_names.h"
#include "tables/keyed_table.h"
#include "support/scratch.h"
#include "unit/http/http_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Requisite {
    const char* tag;   // the tag and attribute that link it
    const char* link;  // as the page writes it
    const char* type;  // the Content-Type served
    const char* file;  // the copy, below the server's directory
};

const std::vector<Requisite> kRequisites = {
    {"a href", "pydoctheme.css?2022.1", "text/css", "pydoctheme.css_2022.1.css"},
    {"script src", "app.js?v=3", "application/javascript", "app.js_v_3.js"},
    {"img src", "logo.png?w=40", "image/png", "logo.png_w_40.png"},
    {"img src", "icons.svg", "image/svg+xml", "icons.svg"},
    {"img src", "photo.webp", "image/webp", "photo.webp"},
    {"a href", "plain.css", "text/css", "plain.css"},
    {"script src", "main.js", "text/javascript", "main.js"},
    {"script src", "mod.mjs", "text/javascript", "mod.mjs"},
};

class CrawlTypes : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        server.on("/robots.txt", ScriptedHttpServer::reply(404, {}, ""));
        std::string page = "<p>";
        for (const Requisite& r : kRequisites) {
            page += std::string("<") + r.tag + "=\"" + r.link + "\">";
            server.on(std::string("/") + r.link,
                      ScriptedHttpServer::reply(200, {std::string("Content-Type: ") + r.type,
                                                      "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"},
                                                std::string("body of ") + r.link));
        }
        server.on("/index.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, page));
        settings.restrictdepth = 2;
    }

    fs::path serverDir() const { return fs::path(dir()) / ("h.test_" + std::to_string(server.port())); }

    void crawl()
    {
        ASSERT_EQ(dispatchStartingUrl(url("/index.html")), DispatchQueued);
        EXPECT_EQ(runCrawl(), 0);
    }
};

TEST_F(CrawlTypes, NoNameIsProbedAndThePagesLinksNameTheCopiesWithTheirTypesExtension)
{
    crawl();
    for (const std::string& request : server.requests())
        EXPECT_FALSE(request.starts_with("HEAD ")) << request;

    const std::string copy = fileContents(serverDir() / "index.html");
    const std::regex reference("(?:href|src)=\"([^\"]*)\"");
    std::vector<std::string> references;
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), reference); it != std::sregex_iterator(); ++it)
        references.push_back((*it)[1]);
    ASSERT_EQ(references.size(), kRequisites.size()) << copy;
    for (std::size_t i = 0; i < kRequisites.size(); ++i) {
        const Requisite& r = kRequisites[i];
        SCOPED_TRACE(r.link);
        EXPECT_EQ(references[i], r.file) << copy;
        EXPECT_EQ(fileContents(serverDir() / r.file), std::string("body of ") + r.link);
    }
}

TEST_F(CrawlTypes, ASecondRunWithFileoverwriteModifiedAsksForEachCopyWithItsTime)
{
    crawl();
    // The next run of the same mirror: nothing processed yet, the copies there.
    tableClear(VisitedTable);
    settings.fileoverwrite = 1;
    const std::size_t before = server.requests().size();
    crawl();
    const std::vector<std::string> requests = server.requests();
    for (const Requisite& r : kRequisites) {
        SCOPED_TRACE(r.link);
        const std::string line = std::string("GET /") + r.link + " HTTP/1.0\r\n";
        const auto asked = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                                        [&](const std::string& request) { return request.starts_with(line); });
        ASSERT_NE(asked, requests.end());
        EXPECT_NE(asked->find("\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos)
            << *asked;
    }
}

}  // namespace
