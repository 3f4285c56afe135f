#include "crawl/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/settings.h"
#include "platform/files.h"
#include "support/records.h"
#include "support/scratch.h"
#include "unit/crawl/map_fixture.h"
#include "url/url_parser.h"
#include "store/local_names.h"

namespace {

// Commands run in a scratch directory, so that whatever a command could
// create lands where the test looks for it.
class CommandTest : public MapFixture {
protected:
    void SetUp() override
    {
        MapFixture::SetUp();
        takeMaps();
    }

    void enable(int slot, const std::string& templ)
    {
        settings.Command[static_cast<std::size_t>(slot)] = templ;
        settings.commandenabled[static_cast<std::size_t>(slot)] = 1;
    }
    std::string output() const { return platform::fileExists(out_) ? work_.read("out.txt") : "(no output)"; }
    // Appends the words the shell received to out.txt, one per line.
    std::string appending(const std::string& words) const { return "printf '%%s\\n' " + words + " >> " + out_; }

    UrlRecordPtr page(const std::string& url)
    {
        UrlRecordPtr r = newNamedUrlRecord(url, nullptr);
        takeMaps();  // its host's robots.txt, asked for on a port where nothing answers
        return r;
    }

    TempDir work_;
    const std::string out_ = work_.file("out.txt");
    ScopedWorkingDir in_{work_.path()};
};

TEST_F(CommandTest, EachPlaceholderGivesItsValueAndTheLimitCountsTheValues)
{
    UrlRecordPtr r = page("http://h.test/a/it's.html");
    const std::string file = r->NewFile.str();
    struct Case {
        std::string templ;
        std::string seen;  // what the command wrote
        std::size_t length;  // the command's length with the values in place
    } cases[] = {
        {"printf '%%s|' %%%d %l", "%1|" + file + "|", 16 + file.size()},
        {"printf '%%s|' %s %r %u %h", file + "|/a/it's.html|http://h.test/a/it's.html|h.test|",
         14 + file.size() + 13 + 26 + 6},
        {"printf '%%s|' %X %", "%X|%|", 17},
        {"printf '%%s|' 'C:\\bin\\tool' /x", "C:\\bin\\tool|/x|", 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        std::string script;
        EXPECT_EQ(expandCommand(*r, c.templ, script), c.length);
        enable(1, c.templ + " > " + out_);
        runDocumentCommand(*r, 1);
        EXPECT_EQ(output(), c.seen);
    }
}

// Every way of writing a placeholder, with every value that could change
// what the shell runs: the command sees the value exactly and runs nothing
// of it. The value stands in the remote path; the marker file would appear
// in the working directory.
TEST_F(CommandTest, NoValueRunsAnythingWhereverItsPlaceholderStands)
{
    const char* const values[] = {
        "/x$(touch${IFS}pwned).html",
        "/`touch pwned`",
        "/it's",
        "/'; touch pwned; '",
        "/\"; touch pwned; \"",
        "/a;touch pwned",
        "/a|touch pwned",
        "/a&&touch pwned",
        "/a\ntouch pwned\n",
        "/${IFS}$IFS*",
        "/'\"'\"'$(touch pwned)\\",
        "/a\\",
    };
    struct Form {
        const char* name;
        const char* templ;  // writes what it sees of %r
        const char* before;  // what the command writes around the value
        const char* after;
        int times = 1;  // how many times the value stands in it
    } forms[] = {
        {"bare", "printf '%%s' %r", "", ""},
        {"in single quotes", "printf '%%s' '%r'", "", ""},
        {"in double quotes", "printf '%%s' \"%r\"", "", ""},
        {"next to text", "printf '%%s' x%ry", "x", "y"},
        {"with text in single quotes", "printf '%%s' 'a $# %r b'", "a $# ", " b"},
        {"with a variable in double quotes", "printf '%%s' \"a $# %r b\"", "a 0 ", " b"},
        {"after a backslash", "printf '%%s' \\%r", "", ""},
        {"in a substitution in double quotes", "printf '%%s' \"$(printf '%%s' '(%r)')\"", "(", ")"},
        {"in backquotes in double quotes", "printf '%%s' \"`printf '%%s' \"%r.\"`\"", "", "."},
        {"twice, in both quotes", "printf '%%s' \"%r\"'%r'", "", "", 2},
    };
    UrlRecordPtr r = page("http://h.test/p.html");
    for (const char* value : values) {
        setUrlField(r->OldPath, value);
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(form.name) + ": " + value);
            enable(1, std::string(form.templ) + " > " + out_);
            std::remove(out_.c_str());
            std::remove(work_.file("pwned").c_str());
            runDocumentCommand(*r, 1);
            std::string seen = form.before;
            for (int i = 0; i < form.times; ++i) seen += value;
            EXPECT_EQ(output(), seen + form.after);
            EXPECT_FALSE(platform::fileExists(work_.file("pwned")));
        }
    }
}

TEST_F(CommandTest, TheValuesAreInTheCommandsEnvironmentToo)
{
    // A script the command starts reads them there, and a shell started by
    // the command can expand them itself, where no placeholder could be
    // quoted for it.
    UrlRecordPtr r = page("http://h.test/a.html");
    setUrlField(r->OldPath, "/a;touch pwned");
    ::setenv("QM_URL", "stale", 1);
    enable(1, "sh -c 'printf \"%%s|\" \"$QM_FILE\" \"$QM_PATH\" \"$QM_URL\" \"$QM_HOST\" \"$QM_DEPTH\"' > " + out_);
    runDocumentCommand(*r, 1);
    ::unsetenv("QM_URL");
    EXPECT_EQ(output(), r->NewFile.str() + "|/a;touch pwned|http://h.test/a;touch pwned|h.test|1|");
    EXPECT_FALSE(platform::fileExists(work_.file("pwned")));
}

TEST_F(CommandTest, TheDocumentsKindChoosesTheCommandElseTheDefault)
{
    struct Case {
        const char* name;
        bool html, image, fallback;
        int kind;
        const char* ran;  // the word the command wrote, or null
    } cases[] = {
        {"an HTML page runs Command_html", true, false, true, 1, "html"},
        {"an imagemap entry counts as HTML", true, false, true, 5, "html"},
        {"an image without Command_image runs the default", true, false, true, 2, "default"},
        {"an image with Command_image runs it", true, true, true, 2, "image"},
        {"a map file without Command_map runs the default", false, false, true, 3, "default"},
        {"nothing enabled for the kind, no default", true, false, false, 2, nullptr},
        {"a stylesheet runs the command of other documents", true, true, true, 4, "image"},
        {"an unknown kind runs nothing", true, true, true, 7, nullptr},
    };
    UrlRecordPtr r = page("http://h.test/p.html");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.commandenabled = {};
        if (c.fallback) enable(0, appending("default"));
        if (c.html) enable(1, appending("html"));
        if (c.image) enable(2, appending("image"));
        std::remove(out_.c_str());
        runDocumentCommand(*r, c.kind);
        EXPECT_EQ(output(), c.ran ? std::string(c.ran) + "\n" : "(no output)");
    }
}

TEST_F(CommandTest, ShellPunctuationInAPathReachesTheCommandAsText)
{
    const std::string path = "/x;touch pwned;echo \"$HOME\"'`id`'$(id).html";
    UrlRecordPtr r = page("http://h.test" + path);
    ASSERT_EQ(r->OldPath.str(), path);
    enable(1, appending("%r %h"));
    runDocumentCommand(*r, 1);
    EXPECT_EQ(output(), path + "\nh.test\n");
    EXPECT_FALSE(platform::fileExists(work_.file("pwned")));
}

TEST_F(CommandTest, AnExpansionLongerThanTheFieldIsRefusedNotCut)
{
    UrlRecordPtr r = page("http://h.test/" + std::string(240, 'p') + ".html");
    // Cut after its fourth URL, this would empty the file it writes to.
    enable(0, "echo %u%u%u%u > " + out_ + " && echo done >> " + out_);
    std::string expanded;
    ASSERT_GT(expandCommand(*r, settings.Command[0], expanded), kCommandLimit);
    runDocumentCommand(*r, 2);
    EXPECT_EQ(output(), "(no output)");
    const std::string line = "<BR>Error: System command for " + r->NewFile.str() + " longer than 1023 characters, not run.\n";
    const Maps maps = takeMaps();
    EXPECT_EQ(maps.local, line);
    EXPECT_EQ(maps.remote, line);
}

TEST_F(CommandTest, ACommandEndedByAnInterruptEndsTheRunAsAnInterrupt)
{
    UrlRecordPtr r = page("http://h.test/p.html");
    // The shell takes the interrupt itself, as it would from the keyboard.
    enable(0, "kill -INT $$");
    EXPECT_EXIT(runDocumentCommand(*r, 2), ::testing::ExitedWithCode(2), "");
    // A shell that reports its command's interrupt counts the same.
    enable(0, "exit 130");
    EXPECT_EXIT(runDocumentCommand(*r, 2), ::testing::ExitedWithCode(2), "");
    // Any other end of a command goes unnoticed.
    enable(0, "kill -TERM $$; exit 1");
    runDocumentCommand(*r, 2);
}

}  // namespace
