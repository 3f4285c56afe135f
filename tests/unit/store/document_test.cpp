#include "store/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "report/reports.h"
#include "store/directories.h"
#include "tables/keyed_table.h"
#include "unit/crawl/map_fixture.h"
#include "url/url_parser.h"
#include "store/local_names.h"

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kDocumentTime = 1000000000;  // 2001-09-09
constexpr std::time_t kOldTime = 900000000;

std::string readFile(const std::string& name)
{
    std::string out;
    platform::FileHandle f = platform::openFile(name, "rb");
    if (!f) return "(missing)";
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f.get())) > 0;) out.append(block, n);
    return out;
}

void writeFile(const std::string& name, const std::string& content)
{
    platform::FileHandle f = platform::openFile(name, "wb");
    std::fwrite(content.data(), 1, content.size(), f.get());
}

// The names in a directory: a save leaves the target and nothing else.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SaveDocumentTest : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        ASSERT_EQ(dispatchLink("http://h.test/a/b.html", kLinkHypertext), DispatchQueued);
        settings.restrictedhost = "h.test";
        ASSERT_EQ(makeDirectories(document().NewFile), 0);
        takeMaps();
        term().take();
    }

    UrlRecord& document() { return *HypertextQueue.front(); }
    std::string target() { return document().NewFile.str(); }
    std::string targetDir() { return fs::path(target()).parent_path().string(); }

    // Gives record a received answer: its body, as the HTTP client leaves it.
    static void receive(UrlRecord& record, const std::string& body, const char* content, int status = 200,
                        std::int64_t contentLength = -2)
    {
        platform::BodySpool spool;
        ASSERT_TRUE(spool.append(body));
        record.BodyFile = spool.reader();
        record.Content = content;
        record.Status = status;
        record.Length = static_cast<std::int32_t>(body.size() + 120);
        record.ContentLength = contentLength == -2 ? static_cast<std::int64_t>(body.size()) : contentLength;
        record.Time = kDocumentTime;
    }

    // Any code but 0 marks a URL visited; the code also tells whether the
    // saved name is the one its URL is given.
    static bool visited(UrlRecord& record) { return tableLookup(VisitedTable, composeUrl(record), false, nullptr) > 0; }
};

std::string binaryBody(std::size_t size)
{
    std::mt19937 random(7);
    std::string body(size, '\0');
    for (char& c : body) c = static_cast<char>(random() % 256);
    body[10] = '\0';
    body.back() = 'x';  // no line feed at the end
    return body;
}

TEST_F(SaveDocumentTest, OtherContentIsCopiedByteForByteAndStamped)
{
    const std::string body = binaryBody(300000);
    receive(document(), body, "image/gif");
    EXPECT_EQ(saveDocument(document(), linkDispatch()), kDocumentOther);
    EXPECT_EQ(readFile(target()), body);
    EXPECT_EQ(platform::fileModificationTime(target()), kDocumentTime);
    EXPECT_TRUE(visited(document()));
    EXPECT_EQ(namesIn(targetDir()), std::vector<std::string>{"b.html"});
}

TEST_F(SaveDocumentTest, NotModifiedLeavesTheCopyAndItsTimeAlone)
{
    struct Case {
        const char* content;
        int result;
        const char* map;  // what scanning the body adds to the local map
    };
    const Case cases[] = {
        {"image/gif", kDocumentOther, ""},
        {"text/html", kDocumentHtml, "<li>Link: <a href=\"#{D}/h.test/a/c.html\"><b>c.html</b></a>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(target(), "the good copy");
        ASSERT_TRUE(platform::setFileTimes(target(), kOldTime, kOldTime));
        receive(document(), "<a href=c.html>", c.content, 304);
        EXPECT_EQ(saveDocument(document(), linkDispatch()), c.result);
        EXPECT_EQ(readFile(target()), "the good copy");
        EXPECT_EQ(platform::fileModificationTime(target()), kOldTime);
        std::string map = c.map;
        if (auto at = map.find("{D}"); at != std::string::npos) map.replace(at, 3, dir());
        EXPECT_EQ(takeMaps().local, map);
    }
}

TEST_F(SaveDocumentTest, HtmlIsScannedAndEveryByteKept)
{
    struct Case {
        std::string body;
        const char* content;
        std::string copy;
        int result;
    };
    const Case cases[] = {
        {"<", "text/html", "<", kDocumentHtml},
        {"", "text/html", "", kDocumentHtml},
        {std::string("a\0b<b>c\0\0d\n<i x=\0>e\0", 19), "text/html", std::string("a\0b<b>c\0\0d\n<i x=\0>e\0", 19),
         kDocumentHtml},
        {"<A HREF=c.html#top>see</A>\r\n", "TEXT/HTML; charset=x", "<A HREF=\"c.html#top\">see</A>\r\n", kDocumentHtml},
        {"<a href=c.html>", "text/plain", "<a href=c.html>", kDocumentOther},
        {"text <a href=c.html", "text/html", "text <a href=\"c.html\" ", kDocumentHtml},
        {"<BASE HREF=/>x", "text/html", "<!-- BASE HREF=/> -->x", kDocumentHtml},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        receive(document(), c.body, c.content);
        EXPECT_EQ(saveDocument(document(), linkDispatch()), c.result);
        EXPECT_EQ(readFile(target()), c.copy);
        EXPECT_EQ(platform::fileModificationTime(target()), kDocumentTime);
    }
}

// A long page whose tags fall on every position of the body file's buffer:
// copying straight from the buffer and scanning tag by tag must agree.
TEST_F(SaveDocumentTest, LongPagesComeOutAsTagByTag)
{
    std::string body;
    std::string expected;
    for (int i = 0; body.size() < 300000; ++i) {
        const std::string pad(static_cast<std::size_t>(i % 37), 'w');
        const std::string name = "p" + std::to_string(i % 50) + ".html";
        body += "<td class=c" + std::to_string(i) + ">" + pad + "</td><a href=" + name + "#n" + " title=t>x</a>\n";
        expected += "<td class=c" + std::to_string(i) + ">" + pad + "</td><a href=\"" + name + "#n\" title=t>x</a>\n";
        if (i % 97 == 0) {
            const std::string longTag = "<p title=\"" + std::string(static_cast<std::size_t>(i % 9000), 'l') + "\">";
            body += longTag;
            expected += longTag;
        }
    }
    receive(document(), body, "text/html");
    EXPECT_EQ(saveDocument(document(), linkDispatch()), kDocumentHtml);
    EXPECT_EQ(readFile(target()), expected);
    EXPECT_NE(term().take().find("Processing: 100%\r"), std::string::npos);
}

// A body cut short never takes the place of the copy there was, and leaves
// nothing else in the mirror.
TEST_F(SaveDocumentTest, IncompleteTransfersLeaveThePreviousCopy)
{
    struct Case {
        const char* name;
        const char* content;
        bool flagged;          // the HTTP client saw the transfer cut
        std::int64_t missing;  // announced bytes that never came
        bool unnamedFiles;
        bool large = false;    // received past the size the client keeps in memory
    };
    const Case cases[] = {
        {"timed out, html", "text/html", true, 0, true},
        {"short of its length, html", "text/html", false, 1, true},
        {"short of its length, other", "image/gif", false, 5000, true},
        {"short of its length, named staging file", "text/html", false, 1, false},
        {"timed out, other, named staging file", "image/gif", true, 0, false},
        {"short of its length, past the size kept in memory", "text/html", false, 1, true, true},
        {"short of its length, other, named, past the size kept in memory", "image/gif", false, 70000, false, true},
    };
    const std::string url = "http://h.test/a/b.html";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::setUnnamedFilesAllowed(c.unnamedFiles);
        writeFile(target(), "the good copy");
        std::string body = "<p>half a page";
        if (c.large)
            while (body.size() <= platform::BodySpool::kSpoolMemoryLimit) body += "<p class=x>and more</p>\n";
        receive(document(), body, c.content, 200, static_cast<std::int64_t>(body.size()) + c.missing);
        if (c.flagged) document().Flags |= kTransferIncomplete;
        EXPECT_EQ(saveDocument(document(), linkDispatch()), -1);
        document().Flags = 0;
        EXPECT_EQ(readFile(target()), "the good copy");
        EXPECT_EQ(namesIn(targetDir()), std::vector<std::string>{"b.html"});
        const std::string report = "  *** Incomplete transfer: " + url + "\n\r";
        const std::string screen = term().take();  // progress lines, then the report
        EXPECT_EQ(screen.substr(screen.size() - std::min(screen.size(), report.size())), report);
        const Maps maps = takeMaps();
        EXPECT_EQ(maps.local, "<br>Incomplete transfer: " + url + "\n");
        EXPECT_EQ(maps.remote, maps.local);
    }

    // Once whole, through either kind of staging file, it is put in place.
    for (const bool unnamed : {true, false}) {
        platform::setUnnamedFilesAllowed(unnamed);
        receive(document(), "<p>the whole page", "text/html");
        EXPECT_EQ(saveDocument(document(), linkDispatch()), kDocumentHtml);
        EXPECT_EQ(readFile(target()), "<p>the whole page");
        EXPECT_EQ(namesIn(targetDir()), std::vector<std::string>{"b.html"});
    }
}

// Quit while a page is saved: what was scanned is kept as a copy.
TEST_F(SaveDocumentTest, QuitKeepsWhatWasScanned)
{
    std::string body;
    while (body.size() < 400000) body += "<p class=x>a line of text</p>\n";
    receive(document(), body, "text/html");

    // The quit key arrives after the first look at the keyboard.
    int looks = 0;
    platform::TerminalDevice keyboard = platform::terminal();
    keyboard.pending = [&looks] { return ++looks > 1 ? 1 : 0; };
    keyboard.readChar = [] { return 'q'; };
    const platform::TerminalDevice previous = platform::installTerminal(keyboard);
    const int result = saveDocument(document(), linkDispatch());
    platform::installTerminal(previous);

    EXPECT_EQ(result, kDocumentHtml);
    EXPECT_EQ(settings.keeprunning, 0);
    const std::string copy = readFile(target());
    EXPECT_GT(copy.size(), 0u);
    EXPECT_LT(copy.size(), body.size());
    EXPECT_EQ(copy, body.substr(0, copy.size()));
    EXPECT_EQ(platform::fileModificationTime(target()), kDocumentTime);
    EXPECT_EQ(takeMaps().local, "");
}

// An error page is read for its links but never replaces a copy, and never
// takes a name of another type; no command runs for it.
TEST_F(SaveDocumentTest, ErrorAnswersNeverReplaceACopy)
{
    ASSERT_EQ(dispatchLink("pic.gif", kLinkImage), DispatchQueued);
    UrlRecord& image = *ImageQueue.front();
    ASSERT_EQ(makeDirectories(image.NewFile), 0);
    takeMaps();

    struct Case {
        bool imageName;
        int status;
        const char* existing;  // null: no copy yet
        int result;
        const char* after;     // the local file afterwards
    };
    const Case cases[] = {
        {false, 404, nullptr, -1, "<a href=\"c.html\">gone</a>"},
        {false, 404, "the good copy", -1, "the good copy"},
        {false, 999, "the good copy", -1, "the good copy"},
        {false, 500, nullptr, -1, "<a href=\"c.html\">gone</a>"},
        {true, 404, nullptr, -1, "(missing)"},
        {false, 200, "the good copy", kDocumentHtml, "<a href=\"c.html\">gone</a>"},
    };
    for (const Case& c : cases) {
        UrlRecord& record = c.imageName ? image : document();
        SCOPED_TRACE(record.NewFile.str() + " " + std::to_string(c.status));
        std::error_code ignored;
        fs::remove(record.NewFile.str(), ignored);
        if (c.existing) writeFile(record.NewFile.str(), c.existing);
        receive(record, "<a href=c.html>gone</a>", "text/html", c.status);
        EXPECT_EQ(saveDocument(record, linkDispatch()), c.result);
        EXPECT_EQ(readFile(record.NewFile.str()), c.after);
        EXPECT_NE(takeMaps().local.find("c.html</b></a>\n"), std::string::npos);  // the link was mapped
    }
}

TEST_F(SaveDocumentTest, AnUnwritableCopyIsReportedAndNotMarkedVisited)
{
    UrlRecord& record = document();
    record.NewFile = dir() + "/missing/\x1b[2Jx.html";
    receive(record, "<p>", "text/html");
    testing::internal::CaptureStderr();
    EXPECT_EQ(saveDocument(record, linkDispatch()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  *** ERROR: Unable to write to file \"" + dir() + "/missing/?[2Jx.html\": No such file or directory\n");
    EXPECT_EQ(takeMaps().local, " ERROR: unable to write to file: No such file or directory\n");
    EXPECT_EQ(unwrittenFileCount(), 1u);
    EXPECT_FALSE(visited(record));
}

// The run remembers the directories it made, so one taken away behind its
// back is noticed only when the copy cannot be opened there: it is made
// again and the copy saved, with nothing reported.
TEST_F(SaveDocumentTest, ADirectoryTakenAwayDuringTheRunIsMadeAgain)
{
    fs::remove_all(targetDir());
    ASSERT_EQ(makeDirectories(target()), 0);
    ASSERT_FALSE(fs::exists(targetDir()));  // known, so not looked at
    receive(document(), "GIF89a", "image/gif");
    testing::internal::CaptureStderr();
    EXPECT_EQ(saveDocument(document(), linkDispatch()), kDocumentOther);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(target()), "GIF89a");
    EXPECT_EQ(takeMaps().local, "");
}

// The file a copy is written to may be made while the answer is on its way,
// in a directory the run knows: the save into that directory takes it; a
// save elsewhere, or none, leaves nothing of it. In a directory the run does
// not know nothing is made ahead, as no directory is made before the answer.
TEST_F(SaveDocumentTest, ACopyMadeAheadIsTakenOnlyByASaveIntoItsDirectory)
{
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const std::string known = dir() + "/h.test/known";
    ASSERT_EQ(makeDirectories(known + "/x.html"), 0);
    const std::string unknown = dir() + "/h.test/unknown";
    struct Case {
        const char* why;
        std::string aheadFor;  // the file the copy was made ahead for
        bool madeAhead;
    };
    const Case cases[] = {
        {"ahead in the target's directory", target(), true},
        {"ahead in another directory", known + "/x.html", true},
        {"ahead in a directory the run does not know", unknown + "/x.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto before = openDescriptors();
        UrlRecordPtr ahead = newNamedUrlRecord("http://h.test/ahead.html", nullptr);
        ahead->NewFile = c.aheadFor;
        prepareCopy(*ahead);
        // The file, and its directory opened for the copy's staging.
        EXPECT_EQ(openDescriptors(), before + (c.madeAhead ? 2 : 0));
        EXPECT_FALSE(fs::exists(unknown));

        receive(document(), c.why, "image/gif");
        EXPECT_EQ(saveDocument(document(), linkDispatch()), kDocumentOther);
        EXPECT_EQ(readFile(target()), c.why);
        EXPECT_EQ(namesIn(targetDir()), std::vector<std::string>{"b.html"});
        EXPECT_TRUE(namesIn(known).empty());
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST_F(SaveDocumentTest, WithoutALocalPathPagesAreStillScanned)
{
    settings.setLocalpath("");
    receive(document(), "<a href=c.html>", "text/html");
    EXPECT_EQ(saveDocument(document(), linkDispatch()), kDocumentHtml);
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_NE(takeMaps().local.find("<li>Link: "), std::string::npos);
    EXPECT_TRUE(visited(document()));

    receive(document(), "GIF89a", "image/gif");
    EXPECT_EQ(saveDocument(document(), linkDispatch()), kDocumentOther);
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(SaveDocumentTest, ImagemapFilesGoToTheMapReaderAndAPageInTheirPlaceIsNoMap)
{
    append(MapQueue, newNamedUrlRecord("http://h.test/maps/nav.map", &document()));
    UrlRecord& map = *MapQueue.front();
    ASSERT_EQ(makeDirectories(map.NewFile), 0);
    struct Case {
        const char* body;
        int result;
        const char* copy;  // the file afterwards
    };
    const Case cases[] = {
        {"rect /x.html 0,0 10,10\n", kDocumentMap, "rect /h.test/x.html 0,0 10,10\n"},
        // A page sent with 200 where the map should be: the map saved before stays.
        {"rect /y.html 0,0 1,1\n<p>Not here</p>\n", -1, "rect /h.test/x.html 0,0 10,10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        receive(map, c.body, "text/plain");
        EXPECT_EQ(saveDocument(map, linkDispatch(), true), c.result);
        EXPECT_EQ(readFile(map.NewFile.str()), c.copy);
        EXPECT_EQ(namesIn(fs::path(map.NewFile.str()).parent_path().string()), std::vector<std::string>{"nav.map"});
    }
}

}  // namespace
