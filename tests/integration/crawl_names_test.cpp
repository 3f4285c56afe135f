// A whole crawl over the scripted server that names every URL a file of its
// own: URLs whose names a content type extends into another's, paths that
// differ in case only, a link with a NUL byte; and tags longer than their
// buffer that come out well-formed with the page text after them intact.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "store/local_names.h"
#include "support/scratch.h"
#include "unit/http/http_fixture.h"

namespace {

namespace fs = std::filesystem;

class CrawlNames : public HttpFixture {
protected:
    fs::path mirrored(const std::string& path) const
    {
        return fs::path(dir()) / ("h.test_" + std::to_string(server.port())) / path;
    }
    // Serves body under target with the given type, for HEAD and GET alike.
    void serve(const std::string& target, const std::string& type, const std::string& body)
    {
        server.on(target, ScriptedHttpServer::reply(200, {"Content-Type: " + type}, body));
    }
};

// With 8.3 names too, where names that differ in case only are one name to
// the file system.
class CrawlNamesInEitherMode : public CrawlNames, public ::testing::WithParamInterface<bool> {};

TEST_P(CrawlNamesInEitherMode, EveryUrlEndsInAFileOfItsOwnAndEveryLinkReachesIt)
{
    using namespace std::string_literals;
    const bool fat = GetParam();
    if (fat) {
        settings.Fatformat = 1;
        initLocalNames();
    }
    // Each pair once with the plain name first and once the other way round
    // on the page, so that either may claim the name first.
    const std::map<std::string, std::string> bodies = {
        {"/a", "<p>a bare"},       {"/a.html", "<p>a dotted"}, {"/b.html", "<p>b dotted"}, {"/b", "<p>b bare"},
        {"/g.gif", "GIF89a dotted"}, {"/g", "GIF89a bare"},    {"/UP.html", "<p>upper"},   {"/up.html", "<p>lower"},
        {"/nul%00a.html", "<p>nul a"}, {"/nul.html", "<p>nul"},
    };
    for (const auto& [target, body] : bodies)
        serve(target, body.starts_with("GIF") ? "image/gif" : "text/html", body);
    const std::string page = "<a href=\"a\">1</a><a href=\"a.html\">2</a><a href=\"b.html\">3</a><a href=\"b\">4</a>"
                             "<img src=\"g.gif\"><img src=\"g\"><a href=\"UP.html\">5</a><a href=\"up.html\">6</a>"
                             "<a href=\"nul\0a.html\">7</a><a href=\"nul.html\">8</a>"s;
    serve("/index.html", "text/html", page);
    ASSERT_EQ(dispatchStartingUrl(url("/index.html")), DispatchQueued);
    settings.restrictdepth = 2;
    EXPECT_EQ(runCrawl(), 0);

    const std::vector<std::string> linked = {"/a",      "/a.html", "/b.html",       "/b",        "/g.gif",
                                             "/g",      "/UP.html", "/up.html",     "/nul%00a.html", "/nul.html"};
    for (const std::string& target : linked) {
        const std::vector<std::string> targets = server.targets();
        EXPECT_NE(std::find(targets.begin(), targets.end(), target), targets.end()) << target << " never asked for";
    }

    // The saved page's links, in order, each to the file with its URL's bytes.
    // Where the page was saved: the names its URL is given (claimed by now).
    const fs::path pageFile = newNamedUrlRecord(url("/index.html"), nullptr)->NewFile.str();
    const std::string copy = fileContents(pageFile);
    const std::regex reference("(?:href|src)=\"([^\"]*)\"");
    std::vector<std::string> references;
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), reference); it != std::sregex_iterator(); ++it)
        references.push_back((*it)[1]);
    ASSERT_EQ(references.size(), linked.size()) << copy;
    std::set<std::string> files;
    for (std::size_t i = 0; i < linked.size(); ++i) {
        SCOPED_TRACE(linked[i] + " linked as " + references[i]);
        const fs::path file = (pageFile.parent_path() / references[i]).lexically_normal();
        // Told apart as a file system that folds case would tell them.
        std::string folded = file.string();
        if (fat)
            std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(files.insert(folded).second) << "shared file " << file;
        EXPECT_EQ(fileContents(file), bodies.at(linked[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(NormalAndEightThree, CrawlNamesInEitherMode, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fat" : "Normal"; });

TEST_F(CrawlNames, ATagLongerThanItsBufferLeavesThePageWellFormed)
{
    const std::string longLink = std::string(10000, 'L') + "0000.html";
    serve("/index.html", "text/html",
          "<p>before<a href=\"" + longLink + "\">l</a><p>after the long link <a href=\"quote.html\">q</a>");
    // An unterminated quote of a megabyte.
    serve("/quote.html", "text/html", "<p>before<a href=\"" + std::string(1 << 20, 'q') + ">l</a><p>after the quote");
    ASSERT_EQ(dispatchStartingUrl(url("/index.html")), DispatchQueued);
    settings.restrictdepth = 2;
    EXPECT_EQ(runCrawl(), 0);
    // Each tag closed where its link was dropped; the text after it whole.
    EXPECT_EQ(fileContents(mirrored("index.html")),
              "<p>before<a>l</a><p>after the long link <a href=\"quote.html\">q</a>");
    EXPECT_EQ(fileContents(mirrored("quote.html")), "<p>before<a>l</a><p>after the quote");
    // The cut links were never asked for.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/robots.txt", "/index.html", "/quote.html"}));
}

}  // namespace
