// A directory's page reached by both of its URLs, "d/" and "d/index.html",
// in either order, one after the other or found on one page, and by "d"
// without its slash: one request brings it into its one file, every link to
// it resolves in the mirror, and where the two URLs are not one file (an
// error, a redirection, another index name, a name cut to fit) each is
// asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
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

// A page whose only content is links to the given references.
std::string linking(const std::vector<std::string>& references)
{
    std::string page = "<p>";
    for (const std::string& reference : references) page += "<a href=\"" + reference + "\">x</a>";
    return page;
}

const std::string kDirectoryPage = "<p>the directory <a href=\"../end.html\">end</a>";

struct DirectoryCase {
    const char* name;
    // The links of the starting page /index.html and of /p.html, which it
    // links last, so that what p.html links comes after all the first
    // page's links were fetched.
    std::vector<std::string> first;
    std::vector<std::string> second;
    // Replies other than the directory page under "/d/" and "/d/index.html".
    std::map<std::string, std::string> replies;
    // Requests expected per target ("/robots.txt" aside).
    std::map<std::string, int> requests;
    // The entries the maps give the file of "d/": one per URL that was
    // fetched or queued before the page was saved.
    int entries = 1;
    std::function<void()> configure = [] {};
    // The directory's name, "d" in the links and targets above.
    std::string directory = "d";
};

// text with every "d/" and "/d" that names the directory turned into the
// row's directory name.
std::string named(std::string text, const std::string& directory)
{
    return std::regex_replace(text, std::regex("(^|/)d(/|$)"), "$1" + directory + "$2");
}

class CrawlDirectory : public HttpFixture, public ::testing::WithParamInterface<DirectoryCase> {
protected:
    // Every local reference of every saved page that does not lead to a
    // file of the mirror.
    std::vector<std::string> unresolvedLinks() const
    {
        std::vector<std::string> unresolved;
        const std::regex reference("href=\"([^\"#]*)[^\"]*\"");
        for (const auto& entry : fs::recursive_directory_iterator(dir())) {
            if (!entry.is_regular_file()) continue;
            const std::string page = fileContents(entry.path().string());
            for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator();
                 ++it) {
                const std::string target = (*it)[1];
                if (target.empty() || target.starts_with("http:")) continue;
                if (!fs::is_regular_file(entry.path().parent_path() / target))
                    unresolved.push_back(entry.path().string() + " -> " + target);
            }
        }
        return unresolved;
    }
};

TEST_P(CrawlDirectory, OneRequestPerFileAndEveryLinkResolves)
{
    const DirectoryCase& row = GetParam();
    settings.restrictdepth = 4;
    row.configure();
    initLocalNames();
    const auto page = [](const std::string& body) {
        return ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, body);
    };
    const auto links = [&row](std::vector<std::string> references) {
        for (std::string& reference : references) reference = named(reference, row.directory);
        return linking(references);
    };
    std::vector<std::string> first = row.first;
    first.push_back("p.html");
    server.on("/index.html", page(links(first)));
    server.on("/p.html", page(links(row.second)));
    server.on("/end.html", page("<p>end"));
    for (const std::string target : {"/d/", "/d/index.html", "/d/default.htm"}) {
        const auto reply = row.replies.find(target);
        server.on(named(target, row.directory), reply != row.replies.end() ? reply->second : page(kDirectoryPage));
    }
    // "d" as nginx answers it: moved to its "/" form.
    server.on(named("/d", row.directory),
              ScriptedHttpServer::reply(301, {"Location: " + url(named("/d/", row.directory))}, "moved"));

    ASSERT_EQ(dispatchStartingUrl(url("/index.html")), DispatchQueued);
    EXPECT_EQ(runCrawl(), 0);

    std::map<std::string, int> asked;
    for (const std::string& target : server.targets())
        if (target != "/robots.txt") ++asked[target];
    std::map<std::string, int> expected;
    for (const auto& [target, count] : row.requests) expected.emplace(named(target, row.directory), count);
    for (const std::string target : {"/index.html", "/p.html", "/end.html"}) expected.emplace(target, 1);
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(unresolvedLinks(), std::vector<std::string>{});

    // A link to a page it is not fetched for points at the entry of the
    // page that was: every anchor of the maps leads to an entry.
    const Maps maps = takeMaps();
    for (const std::string& map : {maps.local, maps.remote}) {
        const std::regex anchor("href=\"#([^\"]*)\"");
        for (auto it = std::sregex_iterator(map.begin(), map.end(), anchor); it != std::sregex_iterator(); ++it)
            EXPECT_NE(map.find("name=\"" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1];
    }
    const std::string entry =
        "<a name=\"" + newNamedUrlRecord(url(named("/d/", row.directory)), nullptr)->NewFile.str() + "\">";
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = maps.remote.find(entry, at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(entries, static_cast<std::size_t>(row.entries)) << maps.remote;
}

const DirectoryCase kDirectoryCases[] = {
    {"SlashThenIndex", {"d/"}, {"d/index.html"}, {}, {{"/d/", 1}}, 1},
    {"IndexThenSlash", {"d/index.html"}, {"d/"}, {}, {{"/d/index.html", 1}}, 1},
    // Queued before either was fetched, each has its entry; the second
    // one's lists no links.
    {"BothQueuedSlashFirst", {"d/", "d/index.html"}, {}, {}, {{"/d/", 1}}, 2},
    {"BothQueuedIndexFirst", {"d/index.html", "d/"}, {}, {}, {{"/d/index.html", 1}}, 2},
    {"IndexThenNoSlash", {"d/index.html"}, {"d", "d/"}, {}, {{"/d/index.html", 1}}},
    {"SlashThenNoSlash", {"d/"}, {"d", "d/index.html"}, {}, {{"/d/", 1}}},
    // Nothing was saved under the name then: the other URL is asked.
    {"SlashAnswersAnError",
     {"d/"},
     {"d/index.html"},
     {{"/d/", ScriptedHttpServer::reply(403, {"Content-Type: text/html"}, "<p>forbidden")}},
     {{"/d/", 1}, {"/d/index.html", 1}},
     2},
    {"IndexAnswersAnError",
     {"d/index.html"},
     {"d/"},
     {{"/d/index.html", ScriptedHttpServer::reply(404, {"Content-Type: text/html"}, "<p>missing")}},
     {{"/d/", 1}, {"/d/index.html", 1}},
     2},
    {"SlashRedirects",
     {"d/"},
     {"d/index.html"},
     {{"/d/", ScriptedHttpServer::reply(302, {"Location: /end.html"}, "moved")}},
     {{"/d/", 1}, {"/d/index.html", 1}},
     2,
     [] { settings.redirects = RedirectPolicy::All; }},
    // Another index name: "d/index.html" is a page of its own.
    {"AnotherIndexName",
     {"d/", "d/index.html"},
     {"d/default.htm"},
     {},
     {{"/d/", 1}, {"/d/index.html", 1}},
     1,
     [] { settings.index = "default.htm"; }},
    {"EightThreeNames", {"d/"}, {"d/index.html"}, {}, {{"/d/", 1}}, 1, [] { settings.Fatformat = 1; }},
    {"LongName", {"d/"}, {"d/index.html"}, {}, {{"/d/", 1}}, 1, [] {}, std::string(215, 'L')},
};

INSTANTIATE_TEST_SUITE_P(Orders, CrawlDirectory, ::testing::ValuesIn(kDirectoryCases),
                         [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

}  // namespace
