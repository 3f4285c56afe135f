/*
 * Checks how validateSettings corrects the global settings in place, and when it ends the run with
 * status 255 and a message instead. It also covers prepareLocalPath, which makes the mirror
 * directory or ends the run in the same way. Most tests walk a table: set the fields, call the
 * function, compare the fields. Calls that end the run are made inside EXPECT_EXIT, in a child
 * process, so the loop goes on to its next case.
 */
#include "startup/validate.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <utility>
#include <string>

#include "core/settings.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/state.h"

namespace {

class ValidateTest : public CleanState {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        // A user without an '@' ends the run, so the tests of other settings need a valid one
        // first.
        settings.user = "me@example.org";
    }
    FakeTerminal term;
};

TEST_F(ValidateTest, BringsPathsIntoTheirCanonicalForm)
{
    struct Case {
        std::string localpath;
        std::string stored;
    };
    // Backslashes become slashes, empty and "." parts go, and ".." removes the part before it:
    // "m\./b/../c" turns into "m/./b/../c" and then "m/c". The root is stored as an empty string,
    // so "/.." ends up empty as well.
    const Case cases[] = {
        {"/", ""},
        {"\\m\\a\\", "/m/a"},
        {"/m/a///", "/m/a"},
        {"m\\./b/../c", "m/c"},
        {"/m/a/..", "/m"},
        {"C:\\mirror\\", "C:/mirror"},
        {"", ""},
        // A relative path stays relative: "." is the current directory, and
        // leading ".." parts are kept.
        {".", "."},
        {"./", "."},
        {"mirror/..", "."},
        {"../mirror", "../mirror"},
        {"a/../../b/", "../b"},
        {"/..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localpath);
        settings.setLocalpath(c.localpath);
        EXPECT_EQ(validateSettings(), 0);
        EXPECT_EQ(settings.localpath, c.stored);
        EXPECT_EQ(settings.localpathlength, static_cast<int>(c.stored.size()));
    }

    settings.ismap = "\\cgi-bin\\imagemap";
    settings.proxyhost = "proxy.example";
    // Deliberately wrong, to show that the length is computed again from the 13 characters of
    // "proxy.example".
    settings.proxyhostlength = 0;
    validateSettings();
    EXPECT_EQ(settings.ismap, "/cgi-bin/imagemap");
    EXPECT_EQ(settings.proxyhostlength, 13);
}

TEST_F(ValidateTest, NegativeSleepBecomesZero)
{
    for (const auto& [given, kept] : {std::pair{-3, 0}, {0, 0}, {7, 7}}) {
        settings.sleep = given;
        validateSettings();
        EXPECT_EQ(settings.sleep, kept) << given;
    }
}

TEST_F(ValidateTest, CommandSlotsAreOnOnlyForRealTemplatesWhenDocumentsAreStored)
{
    struct Case {
        std::string localpath;
        std::array<std::string, kCommandSlots> templates;
        std::array<int, kCommandSlots> enabled;
    };
    // A slot is off when its template is empty or is the word none in any case, with or without a
    // pair of quotes. The match is exact: a trailing space, more letters or a single quote mark
    // make it a real template. With "/" as localpath even real templates are off.
    const Case cases[] = {
        {"/mirror", {"cp %s /tmp", "NONE", "\"None\"", ""}, {1, 0, 0, 0}},
        {"/mirror", {"none ", "nonesuch", "\"none", "x"}, {1, 1, 1, 1}},
        {"/", {"cp %s /tmp", "h", "i", "m"}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localpath + " " + c.templates[0]);
        settings.setLocalpath(c.localpath);
        for (int i = 0; i < kCommandSlots; ++i) settings.Command[i] = c.templates[i];
        validateSettings();
        for (int i = 0; i < kCommandSlots; ++i) EXPECT_EQ(settings.commandenabled[i], c.enabled[i]) << i;
    }
}

TEST_F(ValidateTest, ABuiltIdentityPasses)
{
    // The form defaultUser builds, with a space and the address in parentheses after the host.
    settings.user = "me@host.example (10.0.0.1)";
    EXPECT_EQ(validateSettings(), 0);
}

using ValidateDeathTest = ValidateTest;

TEST_F(ValidateDeathTest, AMissingOrInvalidUserEndsTheRunWithItsMessages)
{
    struct Case {
        std::string user;
        std::string stderrPattern;
    };
    // Standard error is a pipe in a death test: lines end in a line feed.
    const Case cases[] = {
        // The second line is left out for an empty identity.
        {"", "\nError: 'User' environment variable not set\\.\n"
             "  'User' must be set in the configuration file\\.  Aborting\\.\n"},
        {"operator", "\nError: 'User' environment variable not set\\.\n"
                     "The user name should contain an '@'\\.\n\"operator\" is not a valid username\n"
                     "  'User' must be set in the configuration file\\.  Aborting\\.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        settings.user = c.user;
        EXPECT_EXIT(validateSettings(), testing::ExitedWithCode(255), c.stderrPattern);
    }
}

// The map files ("locindex.html", "mapindex.html") must fit below localpath
// whole, and a long URL's name needs room to be cut to a unique one.
TEST_F(ValidateDeathTest, ALocalPathWithNoRoomForTheMapFilesEndsTheRun)
{
    struct Case {
        int fat;
        const char* index;
        std::size_t longest;
    };
    // In the first three cases localpath, a slash and the longer map name add up to 255: 241 + 1 +
    // 13 for "locindex.html", 239 + 1 + 15 for "locdefault.html". By that sum "loci.htm" would
    // allow 246, but the room kept for a cut name holds the limit at 242.
    const Case cases[] = {
        {0, "index.html", 241},     // "/" and the 13 characters of "locindex.html"
        {1, "index.html", 242},     // "locindex.htm"
        {0, "default.html", 239},   // "locdefault.html"
        {0, "i.htm", 242},          // "loci.htm" is shorter than a cut name's room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index + std::string(c.fat ? " 8.3" : ""));
        settings.Fatformat = c.fat;
        settings.index = c.index;
        // The slash counts towards the length, so this path has exactly the longest allowed size,
        // and the one below is a single character over.
        settings.setLocalpath("/" + std::string(c.longest - 1, 'm'));
        validateSettings();
        EXPECT_EQ(settings.localpathlength, static_cast<int>(c.longest));

        settings.setLocalpath("/" + std::string(c.longest, 'm'));
        EXPECT_EXIT(validateSettings(), testing::ExitedWithCode(255),
                    "Error: local path too long \\(at most " + std::to_string(c.longest) +
                        " characters\\): /m+\n  Aborting\\.\n");
    }
}

}  // namespace

namespace {

using PrepareLocalPathDeathTest = ValidateTest;

TEST_F(ValidateTest, TheMirrorDirectoryIsMadeWhenMissing)
{
    TempDir dir;
    // Neither "new" nor "mirror" exists yet, so the parent has to be made too.
    settings.setLocalpath(dir.file("new/mirror"));
    EXPECT_EQ(prepareLocalPath(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("new/mirror")));
}

TEST_F(PrepareLocalPathDeathTest, AMirrorThatCannotBeWrittenEndsTheRunWithTheReason)
{
    // In this style the child starts the test program anew and runs the test up to the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // First the mirror path itself is a file, then one of its parents is; both give the same
    // reason.
    for (const std::string below : {"", "/below"}) {
        // The directory is made in the child, so its name is unknown here and the pattern leaves
        // it open with ".*".
        EXPECT_EXIT(
            {
                TempDir dir;
                settings.setLocalpath(dir.write("taken", "a file, not a directory") + below);
                prepareLocalPath();
            },
            ::testing::ExitedWithCode(255), "Error: cannot write to local path .*/taken" + below + ": Not a directory");
    }
}

}  // namespace
