// A site made as sites are made today (tests/fixtures/modern-site), served
// by nginx and mirrored: stylesheets that import others and name
// backgrounds and a web font, one asked for with a query, srcset and
// <picture>, a video's poster, an iframe, a script, links whose queries
// are written with character references, a stylesheet outside the
// directory of a subtree, and a link to a page that is gone.
//
// The comparison of a live page with a copy of it (compare_layout.mjs) is
// proved first, on the live site and on copies of its files, so that a
// mirror it finds unlike the live site is known to be the mirror's fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/browser_check.h"
#include "support/mirror_run.h"
#include "support/nginx.h"
#include "support/site.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kModernSite = std::string(QUILLMERE_FIXTURES) + "/modern-site";

// Both sides of a comparison are drawn by the same Chromium from the same
// bytes, so nothing may move and no pixel may change.
constexpr double kBoxTolerance = 0.5;
constexpr double kPixelShare = 0.0;

// srcset and <picture> offer files that a browser with one device pixel to
// the CSS pixel, which accepts WebP, never picks: the mirror holds them,
// but no page asks for them.
const std::set<std::string> kNeverPicked = {"img/photo-2x.png", "img/wide-640.png", "img/photo-fallback.png"};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool anyLineStartsWith(const std::vector<std::string>& lines, std::string_view start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

// One request of nginx's access log (the combined format).
struct Request {
    std::string method;
    std::string target;
    int status = 0;
};

std::vector<Request> requestsOf(const std::string& log)
{
    static const std::regex line(R"re("(\S+) (\S+) HTTP/[0-9.]+" (\d{3}) )re");
    std::vector<Request> out;
    for (const std::string& l : linesOf(log)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) out.push_back({m[1], m[2], std::stoi(m[3])});
    }
    return out;
}

// A page of the site: what a browser opens as a document, as against the
// files that pages load.
bool isPage(std::string_view target)
{
    const std::string_view path = target.substr(0, target.find('?'));
    return path.ends_with("/") || path.ends_with(".html");
}

// The run went through its whole crawl: not killed, no signal, no error that
// ends a run early or that stops a copy being written. A broken link is
// allowed to give a status of its own.
bool ranToItsEnd(int status)
{
    static const std::set<int> otherEnds = {-1, 2, 3, 5, 15, 74, 255};
    return !otherEnds.contains(status);
}

class LayoutComparison : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kSanitized) GTEST_SKIP() << "the browser check runs in the debug build only";
        ASSERT_TRUE(NginxServer::available());
        const std::string missing = browserMissing();
        ASSERT_TRUE(missing.empty()) << missing;
        live_.emplace(kModernSite);
        ASSERT_TRUE(live_->started());
    }

    TempDir dir_;
    std::optional<NginxServer> live_;
};

TEST_F(LayoutComparison, APageMatchesItselfLiveAndOpenedFromItsFiles)
{
    const struct {
        std::string page;
        bool fromDisk;
    } cases[] = {{"index.html", false}, {"index.html", true}, {"gallery.html", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page + (c.fromDisk ? " live and from its file" : " live twice"));
        const std::string live = live_->url("/" + c.page);
        const BrowserCheck check =
            compareLayout(dir_, live, c.fromDisk ? kModernSite + "/" + c.page : live, kBoxTolerance, kPixelShare);
        ASSERT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(failLines(check.report), std::vector<std::string>{}) << check.report;
        // It compared a whole page, not two that failed alike.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(check.report, m, std::regex(R"(boxes: (\d+) elements compared within \S+ px, 0 differ)")))
            << check.report;
        EXPECT_GE(std::stoi(m[1]), 10) << check.report;
        EXPECT_TRUE(contains(check.report, "\npixels: 0 of 480000 differ")) << check.report;
        EXPECT_FALSE(contains(check.report, " failed ")) << check.report;
        EXPECT_FALSE(contains(check.report, " for http")) << check.report;
    }
}

// A copy of the site lacking one file, served by a second nginx: each
// missing file shows where it is used, and only there.
TEST_F(LayoutComparison, AMissingFileFailsItNamingTheElementsThatDiffer)
{
    const struct {
        std::string removed;
        std::vector<std::string> failed;  // the start of a FAIL line each
        bool boxesMove;
    } cases[] = {
        // The stylesheet that lays out the page: the menu stacks and the
        // page loses its font.
        {"css/layout.css",
         {"FAIL element html > body > nav: ", "FAIL element html > body > nav > ul > li:nth-of-type(2): ",
          "FAIL pixels differ in html > body > nav"},
         true},
        // The font: every text takes less room, and the menu fits in one row.
        {"fonts/boxes.woff2",
         {"FAIL element html > body > nav > ul: ", "FAIL element html > body > nav > ul > li:nth-of-type(1) > a: "},
         true},
        // The script: what it shows stays hidden.
        {"js/app.js", {"FAIL element html > body > p:nth-of-type(1) .script-note: 0,"}, true},
        // A background named in a <style> block moves nothing: only the
        // pixels tell, in the element it is drawn on.
        {"img/hero.png", {"FAIL pixels differ in html > body > header .banner: "}, false},
        // So does one named in a stylesheet, drawn before the heading.
        {"img/mark.svg", {"FAIL pixels differ in html > body > header > h1: "}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed);
        TempDir copyDir;
        const std::string copy = copyDir.file("site");
        fs::copy(kModernSite, copy, fs::copy_options::recursive);
        ASSERT_TRUE(fs::remove(copy + "/" + c.removed));
        NginxServer damaged(copy);
        ASSERT_TRUE(damaged.started());

        const BrowserCheck check =
            compareLayout(dir_, live_->url("/index.html"), damaged.url("/index.html"), kBoxTolerance, kPixelShare);
        ASSERT_EQ(check.status, 1) << check.output;
        const std::vector<std::string> failed = failLines(check.report);
        for (const std::string& line : c.failed) EXPECT_TRUE(anyLineStartsWith(failed, line)) << line << "\n" << check.report;
        EXPECT_EQ(anyLineStartsWith(failed, "FAIL element "), c.boxesMove) << check.report;
        EXPECT_TRUE(contains(check.report, "\nactual: 404 for " + damaged.url("/" + c.removed) + "\n")) << check.report;
        if (!c.boxesMove) {
            // Nothing else was drawn differently, so nothing else is named.
            const auto named = std::count_if(failed.begin(), failed.end(),
                                             [](const std::string& l) { return l.starts_with("FAIL pixels differ in "); });
            EXPECT_EQ(named, 1) << check.report;
        }
    }
}

TEST_F(LayoutComparison, APageBeyondTheLoopbackIsNeverOpened)
{
    const BrowserCheck check =
        compareLayout(dir_, "http://example.test/index.html", live_->url("/index.html"), kBoxTolerance, kPixelShare);
    EXPECT_EQ(check.status, 2) << check.output;
    EXPECT_TRUE(contains(check.report, "FAIL expected: http://example.test/index.html is not on a loopback address"))
        << check.report;
}

// The tests below mirror the site with the program and wait for it to
// understand today's pages; until then they are disabled. Each says what it
// waits for.
class ModernSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(NginxServer::available());
        nginx_.emplace(kModernSite);
        ASSERT_TRUE(nginx_->started());
        host_ = "127.0.0.1_" + std::to_string(nginx_->port());
    }

    // Mirrors from start; the mailto log goes beside the mirror.
    MirrorRun mirror(const std::string& start, const std::string& extra = {})
    {
        return mirrorSite(dir_, nginx_->url(start), "mailto-file " + dir_.file("mailto.log") + "\n" + extra);
    }

    void needBrowser()
    {
        if (kSanitized) GTEST_SKIP() << "the browser check runs in the debug build only";
        const std::string missing = browserMissing();
        ASSERT_TRUE(missing.empty()) << missing;
    }

    std::string mirrored(const std::string& file) const { return dir_.file("mirror") + "/" + host_ + "/" + file; }

    TempDir dir_;
    std::optional<NginxServer> nginx_;
    std::string host_;
};

// Stylesheets are scanned for @import and url() (in files, <style> blocks
// and style attributes) and their references fetched and rewritten; srcset,
// <source>, the video's poster and the iframe are followed; a stylesheet
// fetched with a query is stored under a name ending in ".css".
TEST_F(ModernSite, EveryResourceOfEveryPageLoadsFromTheMirror)
{
    needBrowser();
    const MirrorRun run = mirror("/index.html");
    ASSERT_TRUE(ranToItsEnd(run.status)) << run.output;
    const std::string root = dir_.file("mirror");
    const BrowserCheck check = checkInBrowser(dir_, root, nginx_->url(""));
    ASSERT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(failLines(check.report), std::vector<std::string>{}) << check.report;

    const std::vector<std::string> files = filesBelow(root + "/" + host_);
    for (const std::string& file : files) {
        if (kNeverPicked.contains(file) || file == "gone.html") continue;
        EXPECT_TRUE(contains(check.report, "\nloaded " + host_ + "/" + file + "\n")) << file << "\n" << check.report;
    }
    // Every file the site has is in the mirror, under its own name or, for
    // the two asked for with a query only, under one that ends in their
    // type's extension.
    for (const std::string& file : filesBelow(kModernSite)) {
        if (file == "theme.css" || file == "search.html") continue;
        EXPECT_TRUE(fs::exists(mirrored(file))) << file;
    }
    for (const std::string name : {"theme.css", "search.html"}) {
        const std::string extension = name.substr(name.find('.'));
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) {
            return f.starts_with(name) && f != name && f.ends_with(extension);
        })) << name << " " << ::testing::PrintToString(files);
    }
}

// The copy is drawn as the original is: every file a page loads is there
// under the name its rewritten reference gives. The links the crawl does
// not follow (mail addresses here) are kept, as `removerestricted false`
// keeps them; with it on they would be emptied and drawn as plain text.
TEST_F(ModernSite, TheMirroredPagesLookLikeTheLiveOnes)
{
    needBrowser();
    const MirrorRun run = mirror("/index.html", "removerestricted false\n");
    ASSERT_TRUE(ranToItsEnd(run.status)) << run.output;
    for (const char* page : {"index.html", "gallery.html"}) {
        SCOPED_TRACE(page);
        const BrowserCheck check =
            compareLayout(dir_, nginx_->url(std::string("/") + page), mirrored(page), kBoxTolerance, kPixelShare);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(failLines(check.report), std::vector<std::string>{}) << check.report;
    }
}

// Character references in attribute values are decoded before a link is
// followed or logged; stylesheet comments and data: URLs are skipped; no
// file type is left unknown, so nothing is probed with HEAD.
TEST_F(ModernSite, LinksAreAskedForAndLoggedAsThePageMeansThem)
{
    const MirrorRun run = mirror("/index.html");
    ASSERT_TRUE(ranToItsEnd(run.status)) << run.output;
    const std::vector<Request> requests = requestsOf(nginx_->accessLog());
    std::set<std::string> targets;
    for (const Request& r : requests) {
        EXPECT_EQ(r.method, "GET") << r.target;
        EXPECT_FALSE(contains(r.target, "&amp;")) << r.target;
        targets.insert(r.target);
    }
    EXPECT_TRUE(targets.contains("/search.html?page=2&sort=asc")) << ::testing::PrintToString(targets);
    // What a comment names, and a picture written into the stylesheet, are
    // nothing to ask a server for.
    for (const std::string& target : targets) {
        EXPECT_FALSE(contains(target, "never.png")) << target;
        EXPECT_FALSE(contains(target, "data:")) << target;
    }
    EXPECT_EQ(linesOf(fileContents(dir_.file("mailto.log"))),
              (std::vector<std::string>{"lists@example.test", "help@example.test?subject=Mirror&body=Hello"}));
    // An iframe holds a document, not a picture.
    for (const std::string& line : linesOf(run.output))
        EXPECT_FALSE(contains(line, "IMAGE:") && contains(line, "frame.html")) << line;
}

// An answer of 400 or above is reported as a broken link on the screen, in
// both maps and in the closing line, and the run ends with a status of its
// own.
TEST_F(ModernSite, TheLinkToAPageThatIsGoneIsReportedAsBroken)
{
    const MirrorRun run = mirror("/index.html");
    ASSERT_TRUE(ranToItsEnd(run.status)) << run.output;
    EXPECT_NE(run.status, 0) << run.output;
    const std::vector<std::string> screen = linesOf(run.output);
    EXPECT_TRUE(std::any_of(screen.begin(), screen.end(), [](const std::string& l) {
        return contains(l, "gone.html") && contains(l, "404");
    })) << run.output;
    EXPECT_TRUE(contains(run.output, "1 broken link")) << run.output;
    for (const char* map : {"locindex.html", "mapindex.html"}) {
        const std::string text = fileContents(dir_.file("mirror") + "/" + map);
        EXPECT_TRUE(contains(text, "404 Not Found")) << map << "\n" << text;
    }
    // Nothing else of the site is broken.
    EXPECT_FALSE(contains(run.output, "2 broken links")) << run.output;
}

// Today's file types are in the table, so a second run with `fileoverwrite
// modified` asks for each file with If-Modified-Since and gets 304. An
// unchanged stylesheet is not read again: the files only it names
// (fonts.css, layout.css, the font, stripe.png) are asked for from the
// references its first run kept.
TEST_F(ModernSite, ASecondRunGets304ForEveryFileThatIsNotAPage)
{
    const MirrorRun first = mirror("/index.html", "fileoverwrite modified\n");
    ASSERT_TRUE(ranToItsEnd(first.status)) << first.output;
    const std::string firstLog = nginx_->accessLog();
    const MirrorRun second = mirror("/index.html", "fileoverwrite modified\n");
    ASSERT_TRUE(ranToItsEnd(second.status)) << second.output;
    const std::string secondLog = nginx_->accessLog().substr(firstLog.size());

    std::set<std::string> fetched;
    for (const Request& r : requestsOf(firstLog))
        if (!isPage(r.target) && r.status == 200) fetched.insert(r.target);
    // Every file of the site that is not a page was fetched the first time.
    for (const std::string& file : filesBelow(kModernSite)) {
        if (isPage(file)) continue;
        EXPECT_TRUE(fetched.contains("/" + file) || fetched.contains("/" + file + "?v=3")) << file;
    }

    std::map<std::string, int> again;
    for (const Request& r : requestsOf(secondLog)) {
        EXPECT_EQ(r.method, "GET") << r.target;
        if (!isPage(r.target)) again[r.target] = r.status;
    }
    for (const std::string& target : fetched) {
        ASSERT_TRUE(again.contains(target)) << target << " was not asked for again\n" << secondLog;
        EXPECT_EQ(again[target], 304) << target;
    }
}

// Where the references of a stylesheet's copy are not known (a mirror made
// before they were kept, or a copy stamped since), the stylesheet is fetched
// whole, so what it names is still asked for.
TEST_F(ModernSite, AStylesheetWhoseReferencesAreNotKnownIsFetchedWhole)
{
    const std::string record = dir_.file("mirror") + "/.quillmere-stylesheets";
    const std::string sheet = mirrored("static/site.css");
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"no record", [&] { fs::remove(record); }},
        {"the copy stamped since",
         [&] { fs::last_write_time(sheet, fs::last_write_time(sheet) + std::chrono::hours(1)); }},
    };
    // A run with `fileoverwrite modified`: the status of each target asked.
    const auto statusesOfARun = [this] {
        const std::size_t before = nginx_->accessLog().size();
        const MirrorRun run = mirror("/index.html", "fileoverwrite modified\n");
        EXPECT_TRUE(ranToItsEnd(run.status)) << run.output;
        std::map<std::string, int> statuses;
        for (const Request& r : requestsOf(nginx_->accessLog().substr(before))) statuses[r.target] = r.status;
        return statuses;
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_.file("mirror"));
        statusesOfARun();
        ASSERT_TRUE(fs::exists(record)) << c.what;
        c.spoil();
        std::map<std::string, int> again = statusesOfARun();
        EXPECT_EQ(again["/static/site.css"], 200) << c.what;
        // What only that stylesheet names is still asked for, and unchanged.
        EXPECT_EQ(again["/img/paper.png"], 304) << c.what;
        EXPECT_TRUE(again.contains("/static/fonts.css")) << c.what;
        // The record knows the stylesheet again.
        std::map<std::string, int> third = statusesOfARun();
        EXPECT_EQ(third["/static/site.css"], 304) << c.what;
        EXPECT_EQ(third["/static/fonts.css"], 304) << c.what;
    }
}

// Page requisites (stylesheets and what they name) are fetched whatever the
// path limit says, and their <link> tags kept.
TEST_F(ModernSite, ASubtreeComesWithTheStylesheetsFromOutsideIt)
{
    needBrowser();
    const MirrorRun run = mirror("/docs/index.html", "restrictpath yes\n");
    ASSERT_TRUE(ranToItsEnd(run.status)) << run.output;
    for (const char* file : {"static/site.css", "static/fonts.css", "static/rule.png", "img/paper.png",
                             "fonts/boxes.woff2", "docs/intro.html"})
        EXPECT_TRUE(fs::exists(mirrored(file))) << file;
    // The limit still holds for pages.
    EXPECT_FALSE(fs::exists(mirrored("index.html")));
    EXPECT_FALSE(fs::exists(mirrored("gallery.html")));

    const BrowserCheck check = checkInBrowser(dir_, dir_.file("mirror"), nginx_->url(""));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(failLines(check.report), std::vector<std::string>{}) << check.report;
    // The page compared has no link the limit refuses: such a link is
    // emptied in the copy and drawn as plain text.
    const BrowserCheck layout =
        compareLayout(dir_, nginx_->url("/docs/index.html"), mirrored("docs/index.html"), kBoxTolerance, kPixelShare);
    EXPECT_EQ(layout.status, 0) << layout.output;
    EXPECT_EQ(failLines(layout.report), std::vector<std::string>{}) << layout.report;
}

}  // namespace
