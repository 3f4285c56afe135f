#include "store/directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "core/settings.h"
#include "report/reports.h"
#include "store/map_files.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/state.h"

namespace fs = std::filesystem;

namespace {

class MakeDirectoriesTest : public CleanState {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        cwd_.emplace(temp_.path());
        mask_ = ::umask(0);  // so the mode seen is the one asked for
        settings.setLocalpath(dir_.string());
    }
    void TearDown() override
    {
        ::umask(mask_);
        CleanState::TearDown();
        cwd_.reset();
    }

    std::string at(const std::string& rel) const { return (dir_ / rel).string(); }

    TempDir temp_;
    const fs::path dir_ = temp_.path();
    std::optional<ScopedWorkingDir> cwd_;
    mode_t mask_ = 0;
};

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(MakeDirectoriesTest, CreatesEveryMissingDirectoryButNeverTheFile)
{
    FakeTerminal term;
    fs::create_directory(dir_ / "a");  // one already there
    EXPECT_EQ(makeDirectories(at("a/b/c/f.html")), 0);
    for (const char* d : {"a/b", "a/b/c"}) {
        EXPECT_TRUE(fs::is_directory(dir_ / d)) << d;
        EXPECT_EQ(modeOf(at(d)), 0755u) << d;
    }
    EXPECT_FALSE(fs::exists(dir_ / "a/b/c/f.html"));
    // Everything exists now: a second call changes nothing and says nothing.
    EXPECT_EQ(makeDirectories(at("a/b/c/g.gif")), 0);
    EXPECT_EQ(term.output, "");
}

TEST_F(MakeDirectoriesTest, LeadingSlashDriveRootAndNoLocalPath)
{
    struct Case {
        const char* path;
        bool saving;
        int result;
        const char* created;     // must exist afterwards, or ""
        const char* notCreated;  // must not exist afterwards
    } cases[] = {
        // A drive's root is never created: without it the rest cannot be made.
        {"C:/m/h/f.html", true, -1, "", "C:"},
        // With the root present the search starts after it.
        {"D:/m/h/f.html", true, 0, "D:/m/h", "D:/m/h/f.html"},
        // Relative directories are made in the current directory.
        {"r/s/f.html", true, 0, "r/s", "r/s/f.html"},
        // Nothing is saved: nothing is made.
        {"n/o/f.html", false, 0, "", "n"},
    };
    fs::create_directory(dir_ / "D:");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FakeTerminal term;
        settings.setLocalpath(c.saving ? dir_.string() : std::string());
        EXPECT_EQ(makeDirectories(c.path), c.result);
        if (*c.created) {
            EXPECT_TRUE(fs::is_directory(dir_ / c.created));
        }
        EXPECT_FALSE(fs::exists(dir_ / c.notCreated));
    }
}

TEST_F(MakeDirectoriesTest, AFileInTheWayIsReportedOnScreenAndInTheLocalMap)
{
    std::ofstream(dir_ / "a") << "not a directory";
    settings.remotemapping = 0;
    FakeTerminal term;
    openReportFiles(mapFiles());
    term.take();

    EXPECT_EQ(makeDirectories(at("a/b/f.html")), -1);
    EXPECT_EQ(term.output, "Error making directory: \n\r" + at("a/b") + ": Not a directory\n\r\n\n\r");
    // The file that was to go there is one the run could not write.
    EXPECT_EQ(unwrittenFileCount(), 1u);

    closeReportFiles();
    std::ifstream in(dir_ / "locindex.html");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<ul>\nError making directory " + at("a/b") + ": Not a directory<BR>\n</ul>\n"), std::string::npos) << text.str();
}

// A link on the way to a file's directory, to a place where the directory
// is missing, is named on the screen and in the map; nothing is made there.
TEST_F(MakeDirectoriesTest, ALinkOnTheWayIsNamedAndNothingIsMadeThroughIt)
{
    TempDir outside;
    fs::create_directory(dir_ / "host");
    fs::create_symlink(outside.path(), dir_ / "host" / "sub");
    settings.remotemapping = 0;
    FakeTerminal term;
    openReportFiles(mapFiles());
    term.take();

    EXPECT_EQ(makeDirectories(at("host/sub/deep/f.html")), -1);
    EXPECT_EQ(term.output, "  *** Symbolic link not followed: \"" + at("host/sub") + "\"\n\r");
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(isKnownDirectory(at("host/sub/deep/f.html")));

    closeReportFiles();
    std::ifstream in(dir_ / "locindex.html");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<ul>\n<br>Symbolic link not followed: " + at("host/sub") + "\n</ul>\n"), std::string::npos)
        << text.str();
}

// Whatever was found missing before, a file put in place behind the
// program's back is seen at the next look: in a directory that was missing
// (after many misses in it, and with no directory made since) and in one
// that was there.
TEST_F(MakeDirectoriesTest, AFileFoundMissingIsSeenOnceItIsThere)
{
    const auto put = [&](const std::string& rel) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel) << "x";
    };
    for (const char* directory : {"pics", "here"}) {
        if (std::string(directory) == "here") fs::create_directory(dir_ / directory);
        for (const char* name : {"/a.gif", "/b.gif", "/c.gif", "/d.gif", "/e.gif"})
            EXPECT_FALSE(localFileExists(at(directory + std::string(name)))) << directory << name;
        put(directory + std::string("/a.gif"));
        EXPECT_TRUE(localFileExists(at(directory + std::string("/a.gif")))) << directory;
    }
}
