#include "report/reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/state.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the line ends as they were written, so the comparisons see exact bytes. A file
// that cannot be opened gives an empty string rather than an error.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Makes the directories on the way to a map as the mirror would, so that a
// map whose directories were not asked for before it is opened is not there.
int makeMapDirectories(std::string_view path)
{
    // With an error_code a failure comes back as -1 instead of being thrown. That happens when a
    // parent on the path is a regular file, which the blocked case further down depends on.
    std::error_code failed;
    fs::create_directories(fs::path(path).parent_path(), failed);
    return failed ? -1 : 0;
}

// Gives the same -1 as a failed makeMapDirectories but leaves the disk alone, so a test can refuse
// a directory that does exist.
int refuseMapDirectories(std::string_view) { return -1; }

// A fresh directory for the test; the maps go to a directory in it that
// only their makeDirectories makes.
class ReportFilesTest : public CleanState {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        // This text comes back in the "Started by" heading of each map; kStarted has to spell the
        // same user, with the parentheses escaped for the regular expression.
        settings.user = "tester@example.org (127.0.0.1)";
    }

    // Opens the maps under maps_ as the settings ask: the local map when
    // localpath is set, the remote map with remotemapping.
    void open(bool local, bool remote)
    {
        settings.setLocalpath(local ? dir_.string() : std::string());
        settings.remotemapping = remote ? 1 : 0;
        // Both names are handed over whatever was asked for; the two settings above alone decide
        // which of the maps is opened.
        openReportFiles(MapFiles{kLocal, kRemote, makeMapDirectories});
    }

    // Members are initialised in the order they are declared, and each path below is built from
    // one above it, so this order must be kept.
    TempDir temp_;
    const fs::path dir_ = temp_.path();
    const fs::path maps_ = dir_ / "maps";
    const std::string kLocal = (maps_ / "locindex.html").string();
    const std::string kRemote = (maps_ / "mapindex.html").string();
};

// Hour and day of the month must have two digits to match, so single digits have to be padded with
// a zero. The weekday is matched as a stem followed by "day", as in "Wednes" and "day", while any
// word passes for the month.
const std::string kTime = R"(\d\d:\d\d:\d\d on (Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, \d\d \w+ \d{4})";
const std::string kStarted = "<B>Started by tester@example.org \\(127.0.0.1\\)</B><BR>\n<ul>\n";

}  // namespace

// Goes through the four combinations of the two settings and checks the screen, the file contents
// and the number of files for each.
TEST_F(ReportFilesTest, TheMapsTheSettingsAskForAreWrittenAtTheirNamesWithHeadingsAndTrailers)
{
    struct Case {
        bool local;
        bool remote;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.local ? "local" : "no-local") + (c.remote ? " remote" : " no-remote"));
        // Without this, a file left by the case before would be counted below. It also means the
        // directory has to be made anew by makeMapDirectories.
        fs::remove_all(maps_);
        FakeTerminal term;
        open(c.local, c.remote);

        // A local map that is not asked for still leaves an empty line on the screen, while an
        // absent remote map leaves nothing. With neither map the screen is therefore just "\n\r".
        std::string screen = c.local ? "Creating: Local map file: " + kLocal + "\n\r" : "\n\r";
        if (c.remote) screen += "Creating: Remote map file: " + kRemote + "\n\r";
        EXPECT_EQ(term.output, screen);

        // Writing to both maps answers 0 even in the last case, where neither is open. The text
        // has no line end, so the trailer must follow it directly as "<li>Link: </ul>".
        EXPECT_EQ(reportWrite(BothMaps, "<li>Link: "), 0);
        closeReportFiles();
        EXPECT_FALSE(reportFiles.localMap);
        EXPECT_FALSE(reportFiles.remoteMap);

        std::size_t expectedFiles = 0;
        if (c.local) {
            ++expectedFiles;
            const std::string text = readFile(kLocal);
            // regex_match has to cover the whole file, so stray text before the heading or after
            // the trailer fails the case.
            EXPECT_TRUE(std::regex_match(text, std::regex("<H1>Quillmere/1.810</H1>\n<H2>Downloads from " + kTime + "</H2>\n" + kStarted +
                                                           "<li>Link: </ul>\n")))
                << text;
        }
        if (c.remote) {
            ++expectedFiles;
            const std::string text = readFile(kRemote);
            EXPECT_TRUE(std::regex_match(text, std::regex("<H1>Quillmere/1.810</H1>\n<H2>Remote site\\(s\\) mapping from " + kTime +
                                                           "</H2>\n" + kStarted + "<li>Link: </ul>\n")))
                << text;
        }
        // A directory_iterator throws on a missing directory, so a maps directory that was not
        // made counts as no files.
        const std::size_t files = fs::exists(maps_) ? static_cast<std::size_t>(std::distance(
                                                          fs::directory_iterator(maps_), fs::directory_iterator()))
                                                    : 0;
        EXPECT_EQ(files, expectedFiles);
    }
}

// A single target answers 0 only while its own map is open. BothMaps answers 0 and writes to
// whichever maps are open, and the numbers 3 and -1, which name no target, answer -1 and write
// nothing.
TEST_F(ReportFilesTest, ReportWriteAnswersByTargetAndOpenMaps)
{
    struct Case {
        bool local;
        bool remote;
        int target;
        int result;
        bool toLocal;
        bool toRemote;
    } cases[] = {
        {true, true, LocalMap, 0, true, false},
        {true, true, RemoteMap, 0, false, true},
        {true, true, BothMaps, 0, true, true},
        {true, true, 3, -1, false, false},
        {true, true, -1, -1, false, false},
        {false, true, LocalMap, -1, false, false},
        {false, true, BothMaps, 0, false, true},
        {true, false, RemoteMap, -1, false, false},
        {true, false, BothMaps, 0, true, false},
        {false, false, LocalMap, -1, false, false},
        {false, false, RemoteMap, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.local << c.remote << " target " << c.target);
        FakeTerminal term;
        open(c.local, c.remote);
        EXPECT_EQ(reportWrite(c.target, "<li>Image: %s%s\n", "a", "b"), c.result);
        closeReportFiles();
        const std::string line = "<li>Image: ab\n";
        // Only a map opened in this case is read, since files of earlier cases stay on the disk.
        // The first case writes the line to the local map and the second expects it gone, so
        // opening has to start the file afresh.
        if (c.local) {
            EXPECT_EQ(readFile(kLocal).find(line) != std::string::npos, c.toLocal);
        }
        if (c.remote) {
            EXPECT_EQ(readFile(kRemote).find(line) != std::string::npos, c.toRemote);
        }
    }
    // After closing, nothing is open any more.
    EXPECT_EQ(reportWrite(LocalMap, "x"), -1);
    EXPECT_EQ(reportWrite(RemoteMap, "x"), -1);
}

// Text arguments have &, <, > and the double quote replaced by entities, while the markup in the
// format goes out as it stands. Thus the argument "<b>" is written as "&lt;b&gt;" inside an <a>
// tag that stays a tag.
TEST_F(ReportFilesTest, TextArgumentsAreEscapedAndFormatsAreNot)
{
    struct Case {
        const char* format;
        ReportArg a;
        ReportArg b;
        const char* expected;
    } cases[] = {
        {"<li>Service: <a href=\"%s\">%s</a>\n", std::string_view("http://h/a?x=1&y=\"2\"><script>"), std::string_view("<b>"),
         "<li>Service: <a href=\"http://h/a?x=1&amp;y=&quot;2&quot;&gt;&lt;script&gt;\">&lt;b&gt;</a>\n"},
        {"<a href=\"#%s\"><b>%s</b></a>\n", std::string_view("/h/d/index.html"), std::string_view("http://h/d/"),
         "<a href=\"#/h/d/index.html\"><b>http://h/d/</b></a>\n"},
        {" -- First found at depth %ld by ", 3L, std::string_view(), " -- First found at depth 3 by "},
        {"<PRE>%s</PRE>\n", std::string_view("rect /a 0,0 1,1"), std::string_view(), "<PRE>rect /a 0,0 1,1</PRE>\n"},
        {"100%% %d%s", 7L, std::string_view("!"), "100% 7!"},
    };
    FakeTerminal term;
    open(false, true);
    for (const Case& c : cases) {
        // Both arguments are passed even where the format has one conversion; the second is then
        // an empty text that must leave no trace. In the last case "%%" gives one percent sign and
        // uses up no argument, so %d still gets the 7.
        const ReportArg args[] = {c.a, c.b};
        EXPECT_EQ(reportWriteArgs(RemoteMap, c.format, args), 0);
    }
    closeReportFiles();
    std::string expected;
    for (const Case& c : cases) expected += c.expected;
    const std::string text = readFile(kRemote);
    // The heading ends with "<ul>\n", five characters, so the text after it is the lines of all
    // cases in order and then the trailer.
    EXPECT_EQ(text.substr(text.find("<ul>\n") + 5), expected + "</ul>\n");
}

TEST_F(ReportFilesTest, AMapThatCannotBeOpenedIsReportedAndSkipped)
{
    // A file where the maps' directory should be, so that neither map can be
    // made; and a local map whose directories were refused, which is not
    // opened even where it could be.
    std::ofstream(dir_ / "blocker") << "x";
    // "blocker" is a regular file, so no directory "m" can be made beneath it.
    const std::string blocked = (dir_ / "blocker" / "m").string();
    struct Case {
        const char* what;
        std::string directory;
        bool remote;
        int (*makeDirectories)(std::string_view);
    } cases[] = {
        {"blocked", blocked, true, makeMapDirectories},
        {"refused", dir_.string(), false, refuseMapDirectories},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.setLocalpath(c.directory);
        settings.remotemapping = c.remote ? 1 : 0;
        FakeTerminal term;
        testing::internal::CaptureStderr();
        openReportFiles(MapFiles{c.directory + "/locindex.html", c.directory + "/mapindex.html", c.makeDirectories});
        const std::string errors = testing::internal::GetCapturedStderr();
        std::string expected = "Unable to open local map file: " + c.directory + "/locindex.html\n";
        if (c.remote) expected += "Unable to open local map file: " + c.directory + "/mapindex.html\n";
        EXPECT_EQ(errors, expected);
        // Each map asked for shows an empty line in place of its own.
        EXPECT_EQ(term.output, c.remote ? "\n\r\n\r" : "\n\r");
        // In the refused case the directory exists already, so a missing file shows that the
        // refusal alone kept the map from being opened.
        EXPECT_FALSE(fs::exists(c.directory + "/locindex.html"));
        EXPECT_EQ(reportWrite(LocalMap, "x"), -1);
        EXPECT_EQ(reportWrite(RemoteMap, "x"), -1);
        // A crawl whose maps could not be opened can go on writing to both maps without seeing a
        // failure.
        EXPECT_EQ(reportWrite(BothMaps, "x"), 0);
        EXPECT_TRUE(mapFileNames().empty());
    }
}

// The two logs belong to the settings and not to reportFiles, and they must be closed even when no
// map was opened.
TEST_F(ReportFilesTest, CloseAlsoClosesTheServerAndMailtoLogs)
{
    settings.server_file = platform::openFile((dir_ / "servers.txt").string(), "a");
    settings.mailto_file = platform::openFile((dir_ / "mailto.txt").string(), "a");
    ASSERT_TRUE(settings.server_file && settings.mailto_file);
    // Written straight to the stream, so "<x>" is not escaped. The line may wait in the stream's
    // buffer until the close, which is why the file is read back only after it.
    std::fputs("h  Server: <x>\n", settings.server_file.get());
    FakeTerminal term;
    open(false, false);
    closeReportFiles();
    EXPECT_FALSE(settings.server_file);
    EXPECT_FALSE(settings.mailto_file);
    EXPECT_EQ(readFile(dir_ / "servers.txt"), "h  Server: <x>\n");
}

TEST_F(ReportFilesTest, LinesPastTheFirstBlockAndLongerThanABlockReachBothMapsWholeAndInOrder)
{
    FakeTerminal term;
    open(true, true);
    std::string expected;
    // Writes one line to both maps and appends its expected form to the running text, so the order
    // of the calls is checked along with their contents. The caller passes the escaped form in
    // shown.
    const auto add = [&](std::string_view format, std::string_view text, long number, std::string_view shown) {
        EXPECT_EQ(reportWrite(BothMaps, format, text, number), 0);
        expected += shown;
    };
    // Escaped lines of uneven lengths, well past the end of the first block.
    for (long i = 0; i < 3000; ++i) {
        // Between 0 and 36 characters, so line lengths keep changing and the end of a block can
        // fall at different points within a line.
        const std::string filler(static_cast<std::size_t>(i % 37), 'x');
        const std::string url = "http://h/p?a=" + std::to_string(i) + "&b=<" + filler + ">";
        const std::string shown = "http://h/p?a=" + std::to_string(i) + "&amp;b=&lt;" + filler + "&gt;";
        add("<li>Link: <b>%s</b> %ld\n", url, i, "<li>Link: <b>" + shown + "</b> " + std::to_string(i) + "\n");
    }
    // Each special character at every place of a text longer than the
    // sixteen bytes that are looked at together.
    for (const auto& [special, entity] : {std::pair{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}}) {
        for (std::size_t at = 0; at < 40; ++at) {
            // 41 characters in all: the special one at place at, another at the very end, and
            // filler between. The semicolon as filler also occurs at the end of each entity, so a
            // copy that goes wrong by a few bytes still has to match exactly.
            const std::string text = std::string(at, '=') + special + std::string(39 - at, ';') + special;
            add("<li>%s%d\n", text, 0, "<li>" + std::string(at, '=') + entity + std::string(39 - at, ';') + entity + "0\n");
        }
    }
    // A text that, escaped, may outgrow a block.
    const std::string quotes(20000, '"');
    // Each quote grows from one byte to six, so the 20000 quotes become 120000 bytes.
    std::string shownQuotes;
    for (std::size_t i = 0; i < quotes.size(); ++i) shownQuotes += "&quot;";
    add("<PRE>%s</PRE> %d\n", quotes, -7, "<PRE>" + shownQuotes + "</PRE> -7\n");
    // A short line after the huge one shows that writing carries on in the right place afterwards.
    add("<li>after %s %ld\n", "it", 1, "<li>after it 1\n");
    closeReportFiles();
    for (const char* map : {"locindex.html", "mapindex.html"}) {
        SCOPED_TRACE(map);
        const std::string text = readFile(maps_ / map);
        const std::size_t start = text.find("<ul>\n");
        ASSERT_NE(start, std::string::npos);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not two texts of many
        // thousand bytes.
        EXPECT_TRUE(text.substr(start + 5) == expected + "</ul>\n") << text.size();
    }
}

// What a handler that ends the process leaves: every line written so far,
// then the closing line, in each open map.
TEST_F(ReportFilesTest, TheSignalTrailerFollowsEveryLineWrittenSoFar)
{
    FakeTerminal term;
    open(true, true);
    reportWrite(BothMaps, "<li>Link: %s\n", "a&b");
    reportWrite(RemoteMap, "<li>Remote %d\n", 2);
    closeReportFilesAtSignal();
    // Read with no closeReportFiles before it, so the call above must itself have brought the
    // lines and the trailer to the disk.
    const std::string local = readFile(kLocal);
    const std::string remote = readFile(kRemote);
    EXPECT_EQ(local.substr(local.find("<ul>\n") + 5), "<li>Link: a&amp;b\n</ul>\n");
    EXPECT_EQ(remote.substr(remote.find("<ul>\n") + 5), "<li>Link: a&amp;b\n<li>Remote 2\n</ul>\n");
}

// Whatever ends the run, each map ends with the end of every list its lines
// left open, entry list first: an entry's list closed once, a close without
// a list open writing nothing.
TEST_F(ReportFilesTest, EveryEndClosesTheListsLeftOpen)
{
    struct Case {
        const char* name;
        bool atSignal;
        bool entryClosed;
        const char* tail;
    } cases[] = {
        {"the orderly end inside an entry", false, false, "<ol>\n<li>Link\n</ol>\n</ul>\n"},
        {"a signal inside an entry", true, false, "<ol>\n<li>Link\n</ol>\n</ul>\n"},
        {"the orderly end after an entry", false, true, "<ol>\n<li>Link\n</ol>\n</ul>\n"},
        {"a signal after an entry", true, true, "<ol>\n<li>Link\n</ol>\n</ul>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal term;
        open(true, true);
        reportCloseList(BothMaps);
        reportOpenList(BothMaps);
        reportWrite(BothMaps, "<li>Link\n");
        if (c.entryClosed) {
            reportCloseList(BothMaps);
            reportCloseList(BothMaps);
        }
        if (c.atSignal) closeReportFilesAtSignal();
        else closeReportFiles();
        for (const std::string& map : {kLocal, kRemote}) {
            const std::string text = readFile(map);
            EXPECT_EQ(text.substr(text.find("<ul>\n") + 5), c.tail) << map;
        }
    }
}

// A map that cannot be written (here: a full device in its place) is named
// on standard error once with the reason, told of in the other map, left out
// of the maps written and counted; whether the failure shows at a block
// written during the run or only at the close.
TEST_F(ReportFilesTest, AMapWriteThatFailsIsReportedOnceTellsTheOtherMapAndIsCounted)
{
    struct Case {
        const char* name;
        std::size_t lines;
    } cases[] = {{"during the run", 1000}, {"at the close", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetUnwrittenFiles();
        FakeTerminal term;
        open(true, true);
        reportFiles.localMap.open(platform::openFile("/dev/full", "w"));
        ASSERT_TRUE(reportFiles.localMap);
        testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < c.lines; ++i) reportWrite(BothMaps, "<li>Link: %ld\n", static_cast<long>(i));
        closeReportFiles();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "  *** ERROR: Unable to write to map file \"" + kLocal + "\": No space left on device\n");
        const std::string remote = readFile(kRemote);
        EXPECT_NE(remote.find("<BR>ERROR: unable to write to file " + kLocal + ": No space left on device<BR>\n"),
                  std::string::npos);
        EXPECT_TRUE(remote.ends_with("</ul>\n"));
        EXPECT_EQ(mapFileNames(), std::vector<std::string>{kRemote});
        EXPECT_EQ(unwrittenFileCount(), 1u);
    }
}

// A log that cannot be written, or opened, is named with the reason on
// standard error and in the maps, counted, and closed; the run goes on.
TEST_F(ReportFilesTest, ALogThatCannotBeWrittenIsReportedCountedAndClosed)
{
    struct Case {
        const char* name;
        LogFile log;
        platform::FileHandle& file;
        std::string at;
        const char* expected;
    } cases[] = {
        {"the server log on a full device", LogFile::Server, settings.server_file, "/dev/full",
         "  *** ERROR: Unable to write to file \"/dev/full\": No space left on device\n"},
        {"the mailto log on a full device", LogFile::Mailto, settings.mailto_file, "/dev/full",
         "  *** ERROR: Unable to write to file \"/dev/full\": No space left on device\n"},
        {"a log in a missing directory", LogFile::Server, settings.server_file, (dir_ / "none" / "log").string(),
         nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgetUnwrittenFiles();
        FakeTerminal term;
        open(true, false);
        testing::internal::CaptureStderr();
        c.file = platform::openFile(c.at, "a");
        logFileOpened(c.log, c.at);
        writeLogLine(c.log, "a line\n");
        writeLogLine(c.log, "another\n");
        const std::string expected =
            c.expected ? c.expected : "  *** ERROR: Unable to open file \"" + c.at + "\": No such file or directory\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_FALSE(c.file);
        EXPECT_EQ(unwrittenFileCount(), 1u);
        closeReportFiles();
        EXPECT_NE(readFile(kLocal).find("<BR>ERROR: unable to write to file " + c.at + ": "), std::string::npos);
    }
}
