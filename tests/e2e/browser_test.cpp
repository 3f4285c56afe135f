// The mirror of the fixture site and its two maps as a person opens them:
// in headless Chromium, offline, through tests/browser/check_mirror.mjs,
// which follows every link of the local map and of the pages it reaches and
// fails on any file they ask for that does not load from the disk. Its
// header comment says exactly what counts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/browser_check.h"
#include "support/certificates.h"
#include "support/mirror_run.h"
#include "support/nginx.h"
#include "support/pty_runner.h"
#include "support/site.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kSite = std::string(QUILLMERE_FIXTURES) + "/site";
// One per processed URL of the fixture site ("/" and "/index.html" are one
// page, asked for once; the page an iframe shows is a document like any
// other, processed once).
constexpr int kMapEntries = 24;

void writeFile(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }

// Replaces the first from in a file by to; false when from is not there.
bool edit(const std::string& file, std::string_view from, std::string_view to)
{
    std::string text = fileContents(file);
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    writeFile(file, text);
    return true;
}

// The sanitized build runs the same crawl in mirror_test.cpp, where a fault
// of its own would show; the browser reads what either build wrote in the
// same way, and is not instrumented itself, so there it would only double
// the time.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Browser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kSanitized) GTEST_SKIP() << "the browser check runs in the debug build only";
        ASSERT_TRUE(NginxServer::available());
        ASSERT_FALSE(onPath("node").empty()) << "node is not on PATH; the browser check needs Node.js 20 or later";
        ASSERT_TRUE(fs::exists(kBrowserDir + "/node_modules/playwright-core/package.json"))
            << "playwright-core is not installed in " << kBrowserDir << " (make test-deps, or npm ci there)";
        nginx_.emplace(kSite, kFixtureSiteDirectives);
        ASSERT_TRUE(nginx_->started());
        const MirrorRun run = mirrorSite(dir_, nginx_->url("/"));
        ASSERT_EQ(run.status, kExitBrokenLinks) << run.output;
        host_ = "127.0.0.1_" + std::to_string(nginx_->port());
    }

    std::string origin() const { return nginx_->url(""); }

    TempDir dir_;
    std::optional<NginxServer> nginx_;
    std::string host_;
};

TEST_F(Browser, TheMapsAndEveryMirroredFileOpenOfflineAndTheRemoteMapNamesTheOriginalUrls)
{
    const std::string mirror = dir_.file("mirror");
    const BrowserCheck check = checkInBrowser(dir_, mirror, origin(), kMapEntries);
    ASSERT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(failLines(check.report), std::vector<std::string>{}) << check.report;
    // What the browser was shown, not only that nothing failed: both maps
    // read through the DOM, and every file of the mirror loaded in it.
    EXPECT_NE(check.report.find("map locindex.html: " + std::to_string(kMapEntries) + " entries"), std::string::npos)
        << check.report;
    EXPECT_NE(check.report.find("map mapindex.html: " + std::to_string(kMapEntries) + " entries"), std::string::npos)
        << check.report;
    for (const std::string& file : filesBelow(mirror))
        EXPECT_NE(check.report.find("\nloaded " + file + "\n"), std::string::npos) << file << "\n" << check.report;
    // The links the mirror keeps absolute are seen and not followed.
    for (const char* kept : {"left alone http://elsewhere.test/away.html", "left alone mailto:webmaster@example.test"})
        EXPECT_NE(check.report.find(kept), std::string::npos) << kept << "\n" << check.report;
}

TEST_F(Browser, ABrokenCopyOfTheMirrorFailsTheCheckWithEachFaultNamed)
{
    const std::string copy = dir_.file("broken");
    fs::copy(dir_.file("mirror"), copy, fs::copy_options::recursive);
    const std::string h = copy + "/" + host_ + "/";

    // An image two pages show is gone.
    ASSERT_TRUE(fs::remove(h + "img/photo.jpg"));
    // A link that names no file.
    ASSERT_TRUE(edit(h + "a/two.html", "../c/six.html", "../c/seven.html"));
    // An iframe of a missing page, an image still asked of the original
    // server, a link to a directory, and an image on another host, which is
    // aborted and is no fault.
    ASSERT_TRUE(edit(h + "c/six.html", "<h1>Six</h1>",
                     "<h1>Six</h1><iframe src=\"gone.html\"></iframe><img src=\"" + origin() +
                         "/img/logo.gif\"><img src=\"http://elsewhere.test/x.gif\"><a href=\"../a\">A</a>"));
    // A page that leads on by itself to a file that is not there.
    ASSERT_TRUE(edit(h + "c/five.html", "<html>", "<html><head><meta http-equiv=\"refresh\" content=\"0; url=gone-too.html\"></head>"));
    // The remote map names a local copy instead of its original URL.
    ASSERT_TRUE(edit(copy + "/mapindex.html", "<a href=\"" + origin() + "/about\">",
                     "<a href=\"" + host_ + "/about.html\">"));
    // The local map lost its last entry, as if the run had been cut short.
    std::string local = fileContents(copy + "/locindex.html");
    const std::size_t last = local.rfind("<LI>");
    ASSERT_NE(last, std::string::npos);
    writeFile(copy + "/locindex.html", local.substr(0, last) + "</ul>\n");

    const BrowserCheck check = checkInBrowser(dir_, copy, origin(), kMapEntries);
    ASSERT_EQ(check.status, 1) << check.output;
    const std::vector<std::string> expected = {
        "FAIL " + host_ + "/img/photo.jpg: net::ERR_FILE_NOT_FOUND (image, asked for by " + host_ + "/a/one.html)",
        "FAIL " + host_ + "/img/photo.jpg: net::ERR_FILE_NOT_FOUND (image, asked for by " + host_ + "/b/four.html)",
        "FAIL " + host_ + "/img/photo.jpg: cannot be opened, ",
        "FAIL " + host_ + "/c/seven.html: cannot be opened, ",
        "FAIL " + host_ + "/c/gone.html: net::ERR_FILE_NOT_FOUND (document, asked for by " + host_ + "/c/six.html)",
        "FAIL " + origin() + "/img/logo.gif: asked of the original server though the mirror holds it (image, asked for by " +
            host_ + "/c/six.html)",
        "FAIL " + host_ + "/a: not a file (link from " + host_ + "/c/six.html)",
        "FAIL " + host_ + "/c/five.html: does not lead to " + host_ + "/c/gone-too.html, ",
        "FAIL mapindex.html: <Go> link file://" + h + "about.html is not an original URL",
        "FAIL locindex.html: " + std::to_string(kMapEntries - 1) + " entries, " + std::to_string(kMapEntries) +
            " expected",
        "FAIL the maps disagree from entry " + std::to_string(kMapEntries) + " on:",
        "FAIL " + host_ + "/a/deep/three.html: in the mirror but no entry of locindex.html links it",
        "FAIL locindex.html: in-page link #",
    };
    const std::vector<std::string> failed = failLines(check.report);
    for (const std::string& line : expected) {
        std::size_t matches = 0;
        for (const std::string& f : failed) matches += f.starts_with(line) ? 1 : 0;
        EXPECT_EQ(matches, 1u) << line << "\n" << check.report;
    }
    EXPECT_EQ(failed.size(), expected.size()) << check.report;
    EXPECT_NE(check.report.find("left alone http://elsewhere.test/x.gif (image request aborted"), std::string::npos)
        << check.report;
}

// A site that moved to https: the old http address answers every request
// with a 301 to its https twin. With `redirects all` the crawl follows it
// at the start URL's depth, mirrors the twin whole over TLS, and leaves at
// the old address a page that leads to the twin's copy, so the mirror
// browses offline from either.
TEST(BrowserRedirect, ASiteThatMovedToHttpsMirrorsWholeAndItsOldAddressLeadsToTheCopy)
{
    if (kSanitized) GTEST_SKIP() << "the browser check runs in the debug build only";
    ASSERT_TRUE(NginxServer::available());
    ASSERT_FALSE(onPath("node").empty()) << "node is not on PATH; the browser check needs Node.js 20 or later";
    TempDir dir;
    const TestCertificates certificates(dir);
    const ServerCertificate server = certificates.issue("server", {});
    NginxServer secure(kSite, kFixtureSiteDirectives, {server.certificate, server.key});
    ASSERT_TRUE(secure.started());
    NginxServer moved(kSite, "return 301 " + secure.url("") + "$request_uri;\n");
    ASSERT_TRUE(moved.started());

    const MirrorRun run =
        mirrorSite(dir, moved.url("/"), "redirects all\ncacert " + certificates.authorityFile() + "\n");
    ASSERT_EQ(run.status, kExitBrokenLinks) << run.output;
    const std::string mirror = dir.file("mirror");
    const std::string oldHost = "127.0.0.1_" + std::to_string(moved.port());
    const std::string newHost = "127.0.0.1_" + std::to_string(secure.port());

    // The old address keeps one file, the page that leads on; the twin's
    // tree is the whole site.
    std::vector<std::string> oldFiles;
    for (const std::string& file : filesBelow(mirror))
        if (file.starts_with(oldHost + "/")) oldFiles.push_back(file);
    EXPECT_EQ(oldFiles, std::vector<std::string>{oldHost + "/index.html"});
    const std::string page = fileContents(mirror + "/" + oldHost + "/index.html");
    EXPECT_NE(page.find("url=../" + newHost + "/index.html"), std::string::npos) << page;
    EXPECT_EQ(page.find("301"), std::string::npos) << page;
    for (const char* file : {"/index.html", "/a/one.html", "/a/deep/three.html", "/img/photo.jpg"})
        EXPECT_TRUE(fs::exists(mirror + "/" + newHost + file)) << file;

    // Three map entries more than the site has: the URL that redirected,
    // and the two directories linked without their slash, which the server
    // redirects to their "/" form and which are left as pages leading there.
    const BrowserCheck check = checkInBrowser(dir, mirror, moved.url("") + "," + secure.url(""), kMapEntries + 3);
    ASSERT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(failLines(check.report), std::vector<std::string>{}) << check.report;
    for (const std::string& file : filesBelow(mirror))
        EXPECT_NE(check.report.find("\nloaded " + file + "\n"), std::string::npos) << file << "\n" << check.report;
    for (const std::string& lead : {oldHost + "/index.html leads to " + newHost + "/index.html",
                                    newHost + "/b.html leads to " + newHost + "/b/index.html",
                                    newHost + "/docs/guide.html leads to " + newHost + "/docs/guide/index.html"})
        EXPECT_NE(check.report.find("\n" + lead + "\n"), std::string::npos) << lead << "\n" << check.report;
}

}  // namespace
