/*
 * Writes small configuration files to a scratch directory, has readConfigFile read them, and
 * compares what is left behind: settings, rule and realm tables, log files, the link queue and the
 * messages on a fake terminal. The settings and tables are global and outlive a read, so
 * table-driven tests reset them before each row. A file's lines take effect in order as they are
 * read, which many rows rely on by giving a keyword twice. The last test goes below that level, to
 * the function that cuts a stream into lines.
 */
#include "startup/config.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "crawl/link_queue.h"
#include "platform/process.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/state.h"
#include "tables/keyed_table.h"

namespace {

// Gives each test its own scratch directory and terminal on top of CleanState. Messages gather in
// the terminal until screen() takes them, so a test that compares exact output must first have
// taken what earlier reads left there.
class ConfigFileTest : public CleanState {
protected:
    // Reads content as a configuration file, starting from interactive 1.
    int readText(const std::string& content)
    {
        // Each call writes the same test.cfg, so one text replaces the last. The result is the
        // interactive value after the read; starting from 1 makes a line that turns it off show as
        // 0.
        return readConfigFile(dir.write("test.cfg", content), 1);
    }

    // What the screen showed since the last look, without the clear-to-end
    // sequences of a screen: warnings go to a screen only.
    std::string screen()
    {
        std::string text = term.take();
        // The marker is five characters long. Each pass removes one and searches again from the
        // start, so the loop ends when none is left.
        for (std::size_t at; (at = text.find("<EOL>")) != std::string::npos;) text.erase(at, 5);
        return text;
    }

    TempDir dir;
    FakeTerminal term{"", true};
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Rows check the value a line leaves behind; the messages that go with refused or doubtful values
// are the matter of a later test. Where a value is refused, the row expects either the default or
// a value set by an earlier line of the same text.
TEST_F(ConfigFileTest, KeywordLinesLeaveTheirSettings)
{
    struct Case {
        std::string lines;
        std::function<void()> check;
        // Equal to the value that readText starts from, so a row that leaves this out also checks
        // that its lines do not touch the interactive flag.
        int interactive = 1;
    };
    const Case cases[] = {
        // Booleans: only "true", in any letter case, is true.
        {"interactive TRUE\n", [] {}, 1},
        {"interactive yes\n", [] {}, 0},
        {"interactive false\ninteractive true\n", [] {}, 1},
        {"restricthost yes\n", [] { EXPECT_EQ(settings.restricthost, "no"); }},
        {"restricthost True\n", [] { EXPECT_EQ(settings.restricthost, "yes"); }},
        {"removerestricted false\n", [] { EXPECT_EQ(settings.removerestricted, 0); }},
        {"remotemapping on\n", [] { EXPECT_EQ(settings.remotemapping, 0); }},
        {"Fatformat true\n", [] { EXPECT_EQ(settings.Fatformat, 1); }},
        {"exclusion no\n", [] { EXPECT_EQ(settings.exclusion, 0); }},
        // Texts, with quotes, colons and letter case of the keyword.
        {"index \"main.htm\"\n", [] { EXPECT_EQ(settings.index, "main.htm"); }},
        {"index \"a b\" c\n", [] { EXPECT_EQ(settings.index, "\"a b\" c"); }},
        {"index \"\n", [] { EXPECT_EQ(settings.index, "\""); }},
        {"index \"  spaced  \"\n", [] { EXPECT_EQ(settings.index, "  spaced  "); }},
        {"index\n", [] { EXPECT_EQ(settings.index, "index.html"); }},
        {"index a#b\n", [] { EXPECT_EQ(settings.index, "a#b"); }},
        {"INDEX: x.htm\r\n", [] { EXPECT_EQ(settings.index, "x.htm"); }},
        {"index:: x.htm\n", [] { EXPECT_EQ(settings.index, "index.html"); }},
        {"user: me@example.org\n", [] { EXPECT_EQ(settings.user, "me@example.org"); }},
        {"user:me@example.org\n", [] { EXPECT_EQ(settings.user, ""); }},
        {"User \t me@example.org \t\n", [] { EXPECT_EQ(settings.user, "me@example.org"); }},
        {"ismap /bin/map\n", [] { EXPECT_EQ(settings.ismap, "/bin/map"); }},
        {"maptype CERN\n", [] { EXPECT_EQ(settings.maptype, 2); }},
        {"maptype ncsa\n", [] { EXPECT_EQ(settings.maptype, 1); }},
        {"restrictpath /docs/\n", [] { EXPECT_EQ(settings.restrictpath, "/docs/"); }},
        {"spoof Mozilla/2.0 (compatible)\n", [] { EXPECT_EQ(settings.spoof, "Mozilla/2.0 (compatible)"); }},
        {"Command_default d %s\nCommand_html h %s\nCommand_image i %s\nCommand_map m %s\n",
         [] {
             // The four keywords fill one array, in the order default, html, image, map.
             EXPECT_EQ(settings.Command[0], "d %s");
             EXPECT_EQ(settings.Command[1], "h %s");
             EXPECT_EQ(settings.Command[2], "i %s");
             EXPECT_EQ(settings.Command[3], "m %s");
         }},
        // localpath: slashes, normalisation, every trailing slash removed.
        {"localpath /\n", [] {
             // Removing every trailing slash leaves nothing of "/", so the root is held as an
             // empty text. The stored length has to follow the text, here to 0.
             EXPECT_EQ(settings.localpath, "");
             EXPECT_EQ(settings.localpathlength, 0);
         }},
        {"localpath /m/a///\n", [] {
             // The three closing slashes go and the one before "a" stays: "/m/a", 4 characters.
             EXPECT_EQ(settings.localpath, "/m/a");
             EXPECT_EQ(settings.localpathlength, 4);
         }},
        {"localpath \\m\\a\\..\\b\\\n", [] { EXPECT_EQ(settings.localpath, "/m/b"); }},
        {"localpath ./mirror/./x/\n", [] { EXPECT_EQ(settings.localpath, "mirror/x"); }},
        // Numbers read like atoi; out-of-range numbers saturate.
        {"restrictdepth 3\n", [] { EXPECT_EQ(settings.restrictdepth, 3); }},
        {"restrictdepth -1\n", [] { EXPECT_EQ(settings.restrictdepth, -1); }},
        {"restrictdepth 7levels\n", [] { EXPECT_EQ(settings.restrictdepth, 7); }},
        {"restrictdepth deep\n", [] { EXPECT_EQ(settings.restrictdepth, 0); }},
        {"sleep +12\n", [] { EXPECT_EQ(settings.sleep, 12); }},
        {"sleep 99999999999999\n", [] { EXPECT_EQ(settings.sleep, INT_MAX); }},
        {"sleep -99999999999999\n", [] { EXPECT_EQ(settings.sleep, INT_MIN); }},
        {"proxyport 8080\n", [] { EXPECT_EQ(settings.proxyport, 8080); }},
        // fileoverwrite: the first letter decides.
        {"fileoverwrite Modified\n", [] { EXPECT_EQ(settings.fileoverwrite, 1); }},
        {"fileoverwrite m\n", [] { EXPECT_EQ(settings.fileoverwrite, 1); }},
        {"fileoverwrite t\n", [] { EXPECT_EQ(settings.fileoverwrite, 2); }},
        {"fileoverwrite never\n", [] { EXPECT_EQ(settings.fileoverwrite, 0); }},
        {"fileoverwrite\n", [] { EXPECT_EQ(settings.fileoverwrite, 0); }},
        // A value longer than its field is refused whole: the earlier value stays.
        {"index " + repeat('i', 79) + "\n", [] { EXPECT_EQ(settings.index, repeat('i', 79)); }},
        {"index " + repeat('i', 80) + "\n", [] { EXPECT_EQ(settings.index, "index.html"); }},
        {"ismap " + repeat('m', 100) + "\n", [] { EXPECT_EQ(settings.ismap, "/cgi-bin/imagemap"); }},
        {"proxyhost proxy.example.org\nproxyhost " + repeat('p', 65) + "\n", [] {
             // The second line is one character over the 64 that fit, so text and length both stay
             // those of the first line. A length of 65 beside the old 17-character name would mean
             // that the refusal came too late.
             EXPECT_EQ(settings.proxyhost, "proxy.example.org");
             EXPECT_EQ(settings.proxyhostlength, 17);
         }},
        {"proxyhost " + repeat('p', 64) + "\n", [] { EXPECT_EQ(settings.proxyhostlength, 64); }},
        {"Command_html first %l\nCommand_html tar czf %l.tgz %l " + repeat(' ', 240) + "&& rm -rf %l.d\n",
         [] { EXPECT_EQ(settings.Command[1], "first %l"); }},
        {"localpath /m\nlocalpath /" + repeat('l', 255) + "\n", [] { EXPECT_EQ(settings.localpath, "/m"); }},
        {"user me@example.org\nuser " + repeat('u', 300) + "@host\n", [] { EXPECT_EQ(settings.user, "me@example.org"); }},
        {"proxyhost proxy.example.org\n", [] { EXPECT_EQ(settings.proxyhostlength, 17); }},
        // Line structure: comments, blank lines, indentation, tabs, repetition.
        {"# sleep 1\n\n   \t \nsleep 2\n", [] { EXPECT_EQ(settings.sleep, 2); }},
        {" # sleep 1\n", [] { EXPECT_EQ(settings.sleep, 5); }},
        {"   sleep 9\n", [] { EXPECT_EQ(settings.sleep, 9); }},
        {"sleep\t7", [] { EXPECT_EQ(settings.sleep, 7); }},
        {"sleep 1\nsleep 3\n", [] { EXPECT_EQ(settings.sleep, 3); }},
        {"sleepy 1\nnosuchkeyword 2\n", [] { EXPECT_EQ(settings.sleep, 5); }},
        // A line longer than 255 characters is read whole.
        {"# " + repeat('x', 253) + "sleep 4\n", [] { EXPECT_EQ(settings.sleep, 5); }},
        {"sleep " + repeat(' ', 300) + "4\n", [] { EXPECT_EQ(settings.sleep, 4); }},
        {"user " + repeat('u', 250) + "@host\n", [] { EXPECT_EQ(settings.user, repeat('u', 250) + "@host"); }},
        {"spoof " + repeat('s', 249) + "\nsleep 6\n", [] {
             // "spoof " and 249 characters make a line of exactly 255. The value must arrive whole
             // and the next line must still be read as a line of its own.
             EXPECT_EQ(settings.spoof, repeat('s', 249));
             EXPECT_EQ(settings.sleep, 6);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Without the reset a row would see its predecessor's values, and those that expect a
        // default, such as sleep at 5 or "index.html", would depend on the order of the table.
        resetProgramState();
        // The file has to be read before check runs, since check looks only at the global
        // settings.
        EXPECT_EQ(readText(c.lines), c.interactive);
        c.check();
    }
}

TEST_F(ConfigFileTest, ReportsTheFileItReadsAndTheOneItCannotOpen)
{
    const std::string name = dir.write("site.cfg", "sleep 2\n");
    // The file says nothing of interactive, so the value passed in comes back unchanged.
    EXPECT_EQ(readConfigFile(name, 0), 0);
    EXPECT_EQ(screen(), "  Configuring from: " + name + "\n\r");

    const std::string missing = dir.file("missing.cfg");
    // A file that cannot be opened gives -1, which is neither of the two interactive values, so a
    // caller can tell the cases apart.
    EXPECT_EQ(readConfigFile(missing, 0), -1);
    EXPECT_EQ(screen(), "Unable to open environment file: " + missing + "\n\r");
    // The failed read leaves the settings alone: sleep is still 2 from the file before.
    EXPECT_EQ(settings.sleep, 2);
}

TEST_F(ConfigFileTest, AllowAndDenyRulesAccumulateAndTheLastCodeWins)
{
    // The last two lines differ only in the case of "x" and so share one entry: the later Allow
    // replaces the Deny, and four lines leave three rules. Of the nested pair, the longer
    // "/a/pub/" decides for what lies under it.
    readText("deny http://h/a/\nallow http://h/a/pub/\ndeny http://h/x/\nallow http://h/X/\n");
    EXPECT_EQ(tableLookup(RestrictionList, "http://h/a/pub/x.html", false, nullptr), Allow);
    EXPECT_EQ(tableLookup(RestrictionList, "http://h/a/abc.html", false, nullptr), Deny);
    EXPECT_EQ(tableLookup(RestrictionList, "http://h/x/y.html", false, nullptr), Allow);
    EXPECT_EQ(tableSize(RestrictionList), 3u);
}

TEST_F(ConfigFileTest, EmptyRuleAndIndexLinesAreSkippedWithTheirPlace)
{
    // An empty rule would be a prefix of every URL, an empty index would
    // make local names end in "/".
    const std::string name = dir.write("empty.cfg", "deny\nallow   \nindex\ndeny http://h/x/\n");
    readConfigFile(name, 1);
    // Only the last line has a value. Had either empty rule been stored, the count would be above
    // 1.
    EXPECT_EQ(tableSize(RestrictionList), 1u);
    EXPECT_EQ(settings.index.str(), "index.html");
    const std::string shown = screen();
    for (const std::string& line : {"deny in " + name + " line 1 has no value; ignored",
                                    "allow in " + name + " line 2 has no value; ignored",
                                    "index in " + name + " line 3 has no value; ignored"})
        EXPECT_NE(shown.find(line + "\n\r"), std::string::npos) << shown;
}

TEST_F(ConfigFileTest, WarningsNameTheFileTheLineAndTheKeywordAndReadingsStay)
{
    // With its keyword this line has 70006 characters, past the 65536 that a line may hold.
    const std::string tooLongLine = "spoof " + repeat('s', 70000);
    struct Case {
        std::string lines;
        // Listed in the order in which they are shown, because the whole screen is compared as one
        // text.
        std::vector<std::string> warnings;  // "@" stands for the file's name
        std::function<void()> check;
    };
    // One line can give more than one warning: "proxyport" without a value is first read as 0 and
    // then refused because 0 is not a port. Refusal and reading differ: a refused value leaves the
    // earlier one, while "sleep 7levels" warns and still sets 7.
    const Case cases[] = {
        // Unknown keywords, with the nearest known one when it is close.
        {"sleep 2\nlocalpth ./m\n", {"Unknown keyword localpth in @ line 2; ignored (did you mean localpath?)"},
         [] { EXPECT_EQ(settings.localpath, "/"); }},
        {"LCOALPATH ./m\n", {"Unknown keyword LCOALPATH in @ line 1; ignored (did you mean localpath?)"}, [] {}},
        {"usr me@example.org\n", {"Unknown keyword usr in @ line 1; ignored (did you mean user?)"}, [] {}},
        {"Sleepy 1\n", {"Unknown keyword Sleepy in @ line 1; ignored (did you mean sleep?)"},
         [] { EXPECT_EQ(settings.sleep, 5); }},
        {"nosuchkeyword 2\n", {"Unknown keyword nosuchkeyword in @ line 1; ignored"}, [] {}},
        {"proxy p.example.org\n", {"Unknown keyword proxy in @ line 1; ignored"}, [] {}},
        {repeat('k', 100) + " v\n", {"Unknown keyword " + repeat('k', 40) + "... in @ line 1; ignored"}, [] {}},
        // Keyword and value joined by the colon: not read, and said without the value.
        {"user:me@example.org\n", {"user: in @ line 1 has no blank after the colon; ignored"},
         [] { EXPECT_EQ(settings.user, ""); }},
        {"Authorize:realm c2VjcmV0\n", {"Authorize: in @ line 1 has no blank after the colon; ignored"},
         [] { EXPECT_EQ(tableSize(RealmTable), 0u); }},
        {"localpth:./secret\n", {"Unknown keyword localpth... in @ line 1; ignored (did you mean localpath?)"}, [] {}},
        // Flags: only true is true, and a word that is neither is named.
        {"restricthost yes\n", {"restricthost in @ line 1 is neither true nor false; read as false"},
         [] { EXPECT_EQ(settings.restricthost, "no"); }},
        {"exclusion\n", {"exclusion in @ line 1 is neither true nor false; read as false"},
         [] { EXPECT_EQ(settings.exclusion, 0); }},
        // Numbers keep their atoi reading.
        {"restrictdepth two\n", {"restrictdepth in @ line 1 is not a number; read as 0"},
         [] { EXPECT_EQ(settings.restrictdepth, 0); }},
        {"sleep 7levels\n", {"sleep in @ line 1 is not a number; read as 7"}, [] { EXPECT_EQ(settings.sleep, 7); }},
        {"proxyport\n",
         {"proxyport in @ line 1 is not a number; read as 0",
          "proxyport in @ line 1 is not a port from 1 to 65535; ignored, the earlier value stays"},
         [] { EXPECT_EQ(settings.proxyport, 80); }},
        // A port past 65535 would be cut to another port.
        {"proxyport 65616\n", {"proxyport in @ line 1 is not a port from 1 to 65535; ignored, the earlier value stays"},
         [] { EXPECT_EQ(settings.proxyport, 80); }},
        {"maxtime 1.5\n", {"maxtime in @ line 1 is not a number; read as 1"}, [] { EXPECT_EQ(settings.maxtime, 1); }},
        {"maxsize lots\n", {"maxsize in @ line 1 is not a size; 1073741824 kept"}, [] {}},
        // Only the two policies there are; anything else keeps the one before.
        {"redirects ALL\nredirects 301\n",
         {"redirects in @ line 2 is neither 302 nor all; ignored, the earlier value stays"},
         [] { EXPECT_EQ(settings.redirects, RedirectPolicy::All); }},
        {"redirects all\nredirects 302\nredirects\n",
         {"redirects in @ line 3 is neither 302 nor all; ignored, the earlier value stays"},
         [] { EXPECT_EQ(settings.redirects, RedirectPolicy::Only302); }},
        // A comment after a value is part of it.
        {"localpath ./m3   # mirror goes here\n",
         {"localpath in @ line 1 holds \" #\": comments go on lines of their own; the value was read whole"},
         [] { EXPECT_EQ(settings.localpath, "m3   # mirror goes here"); }},
        {"restrictdepth\t# none\n",
         {"restrictdepth in @ line 1 is not a number; read as 0",
          "restrictdepth in @ line 1 holds \" #\": comments go on lines of their own; the value was read whole"},
         [] {}},
        {"localpath \"./m3 # quoted\"\n", {}, [] { EXPECT_EQ(settings.localpath, "m3 # quoted"); }},
        // Values longer than their fields are refused whole.
        {"Command_html first %l\nCommand_html " + repeat('c', 256) + "\n",
         {"Command_html in @ line 2 is longer than 255 characters; ignored, the earlier value stays"},
         [] { EXPECT_EQ(settings.Command[1], "first %l"); }},
        {"proxyhost " + repeat('p', 65) + "\n",
         {"proxyhost in @ line 1 is longer than 64 characters; ignored, the earlier value stays"},
         [] { EXPECT_EQ(settings.proxyhost, ""); }},
        {"index " + repeat('i', 80) + "\n",
         {"index in @ line 1 is longer than 79 characters; ignored, the earlier value stays"}, [] {}},
        {"add http://127.0.0.1/" + repeat('a', 240) + "\n",
         {"add in @ line 1 is longer than 255 characters; ignored"},
         [] { EXPECT_TRUE(HypertextQueue.empty()); }},
        // A line beyond the limit is refused whole, its tail is no line of its own.
        {tooLongLine + "\nsleep 3\n", {"@ line 1 is longer than 65536 characters; ignored"}, [] {
             // The spoof name is still the program's own, so nothing of the long line was used.
             // That sleep is 3 shows that reading took up again at the next line. The rows after
             // this one try the edge: "#" with 65535 characters is exactly 65536 and passes, one
             // more is refused, with or without a final line feed.
             EXPECT_EQ(settings.spoof, kProgramId);
             EXPECT_EQ(settings.sleep, 3);
         }},
        {"# " + repeat('x', 70000) + "\nlocalpath /elsewhere\n", {"@ line 1 is longer than 65536 characters; ignored"},
         [] {}},
        {"#" + repeat('x', 65535) + "\n", {}, [] {}},
        {"#" + repeat('x', 65536) + "\n", {"@ line 1 is longer than 65536 characters; ignored"}, [] {}},
        {"sleep 2\n#" + repeat('x', 65535), {}, [] { EXPECT_EQ(settings.sleep, 2); }},
        {"sleep 2\n#" + repeat('x', 65536), {"@ line 2 is longer than 65536 characters; ignored"}, [] {}},
        {"spoof " + repeat('s', 65530) + "\n",
         {"spoof in @ line 1 is longer than 255 characters; ignored, the earlier value stays"}, [] {}},
    };
    for (const Case& c : cases) {
        // Some rows are tens of thousands of characters long, so the trace shows only their start.
        SCOPED_TRACE(c.lines.substr(0, 80));
        resetProgramState();
        const std::string name = dir.write("warn.cfg", c.lines);
        readConfigFile(name, 1);
        std::string expected = "  Configuring from: " + name + "\n\r";
        // Works on a copy, since the row is const. The search is for "@ line", so each expected
        // warning must contain that text: replace throws when given the npos of a failed search.
        for (std::string line : c.warnings) expected += line.replace(line.find("@ line"), 1, name) + "\n\r";
        // Comparing the whole screen, not searching it, also catches a warning that no row
        // expects. A row with an empty list thus demands silence after the heading.
        EXPECT_EQ(screen(), expected);
        c.check();
    }
}

TEST_F(ConfigFileTest, ACorrectFileWarnsOfNothing)
{
    // Several values come close to a warning without earning one: signed numbers, an empty value
    // in quotes, "#" with no blank before it in "%u#x", flags in mixed case, a line of blanks and
    // a carriage return at the end.
    const std::string name = dir.write("good.cfg",
                                       "# every keyword, written as the documentation writes it\n"
                                       "interactive false\nindex: index.htm\nismap /cgi-bin/imagemap\nmaptype cern\n"
                                       "user me@example.org\nlocalpath ./mirror\nrestricthost TRUE\n"
                                       "restrictpath /docs/\nrestrictdepth -1\nremoverestricted false\nsleep +2\n"
                                       "maxsize 100M\nmaxtime 30\nremotemapping true\nfileoverwrite modified\n"
                                       "Fatformat False\nproxyhost \"\"\nproxyport 8080\nexclusion true\n"
                                       "allow http://h/a/\ndeny *.gif\nserver-file " + dir.file("s.log") + "\n"
                                       "mailto-file " + dir.file("m.log") + "\nspoof Mozilla/2.0 (compatible)\n"
                                       "Command_default none\nCommand_html gzip -c %l > %l.gz\nCommand_image \"\"\n"
                                       "Command_map echo %u#x\nAuthorize \"Members only\" dXNlcjpwYXNzd29yZA==\n"
                                       "   \t\n  SLEEP\t3\r\n");
    // The read starts from 1 and ends at 0 because the file itself says "interactive false".
    EXPECT_EQ(readConfigFile(name, 1), 0);
    EXPECT_EQ(screen(), "  Configuring from: " + name + "\n\r");
    // The last line, indented, in capitals and with a tab, overrides the "sleep +2" before it.
    EXPECT_EQ(settings.sleep, 3);
    EXPECT_EQ(settings.Command[1], "gzip -c %l > %l.gz");
}

TEST_F(ConfigFileTest, AuthorizeStoresTheCredentialsOfTheRealmBeforeTheLastBlank)
{
    // The split is at the last blank, so a realm may hold blanks itself, and the second of the two
    // blanks after it does not become part of the name. The two lines for "plain" show that a
    // later one replaces the credentials.
    readText("Authorize \"Secret Area\"  dXNlcjpwYXNz\n"
             "Authorize plain c2Vjb25kOm9uZQ==\n"
             "Authorize plain dGhpcmQ6b25l\n");
    // The quotes are part of the stored realm, so the lookup has to give them too.
    const std::string* quoted = tableText(RealmTable, "\"Secret Area\"");
    // A realm that is not in the table gives null, so the test must stop here before the text is
    // read.
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(*quoted, "dXNlcjpwYXNz");
    const std::string* plain = tableText(RealmTable, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(*plain, "dGhpcmQ6b25l");
    // Three lines, but two realms, as "plain" is held once.
    EXPECT_EQ(tableSize(RealmTable), 2u);
}

TEST_F(ConfigFileTest, AuthorizeWithoutABlankIsSkippedWithAMessageThatHidesTheCredentials)
{
    const std::string name = dir.write("auth.cfg", "# realms\nAuthorize c2VjcmV0OnB3\n");
    readConfigFile(name, 1);
    EXPECT_EQ(tableSize(RealmTable), 0u);
    const std::string shown = screen();
    EXPECT_NE(shown.find("Authorize in " + name + " line 2 "), std::string::npos) << shown;
    // With no blank to split at, the one word may be the credentials themselves, so the message
    // must not repeat it.
    EXPECT_EQ(shown.find("c2VjcmV0OnB3"), std::string::npos) << shown;
}

TEST_F(ConfigFileTest, LogFilesAreOpenedForAppendingAndAreOffWhenTheyCannotBe)
{
    // Text that is there beforehand tells appending from starting afresh: opening for writing
    // would lose "old line".
    dir.write("servers.log", "old line\n");
    readText("server-file " + dir.file("servers.log") + "\nmailto-file " + dir.file("mail.log") + "\n");
    ASSERT_TRUE(settings.server_file);
    ASSERT_TRUE(settings.mailto_file);
    std::fputs("new line\n", settings.server_file.get());
    // Gives up the log before the file is read back; until the stream is closed, the new line may
    // still sit in its buffer.
    settings.server_file.reset();
    settings.mailto_file.reset();
    EXPECT_EQ(dir.read("servers.log"), "old line\nnew line\n");

    // Takes the output of the first read and drops it, so that the last comparison sees the second
    // read alone.
    screen();
    // The first line opens a log and the second cannot. The failure turns the log off and does not
    // fall back on the one already open.
    readText("server-file " + dir.file("servers.log") + "\nserver-file " + dir.file("no/such/dir/x.log") + "\n");
    EXPECT_FALSE(settings.server_file);
    EXPECT_EQ(screen(), "  Configuring from: " + dir.file("test.cfg") + "\n\r");
}

TEST_F(ConfigFileTest, AddDispatchesAtOnceAndLaterUrlsAreLinksOfTheFirst)
{
    RefusingPort port;
    // Answers for the one test host and for no other, so no name goes out to a real lookup. The
    // address is loopback, in network byte order as htonl gives it.
    platform::setResolver([](const std::string& name) -> std::optional<platform::HostInfo> {
        if (name != "site.test") return std::nullopt;
        return platform::HostInfo{"site.test", {platform::Address::v4(htonl(INADDR_LOOPBACK))}};
    });
    // The port is chosen at run time, so the URLs in the rows have to be put together from it.
    const std::string site = "site.test:" + std::to_string(port.port());
    struct Case {
        std::string lines;
        std::vector<std::pair<std::string, int>> queued;  // OldPath, Depth
    };
    // The first URL added has depth 0 and later ones have depth 1, as if linked from it. In the
    // second row the limit rises to 2 between the two adds, so "/c.html" gets in, and its
    // backslashes are read as slashes. In the third, 0 means no depth limit, but the Deny rule
    // keeps "/x.html" out.
    const Case cases[] = {
        // Under the default depth limit of 1 the second URL (depth 1) is refused.
        {"localpath /\nadd http://" + site + "/a.html\nadd http://" + site + "/b.html\n", {{"/a.html", 0}}},
        {"localpath /\nadd http://" + site + "/a.html\nrestrictdepth 2\nadd http:\\\\" + site + "\\c.html\n",
         {{"/a.html", 0}, {"/c.html", 1}}},
        {"localpath /\nrestrictdepth 0\ndeny http://" + site + "/x\nadd http://" + site +
             "/a.html\nadd http://" + site + "/x.html\nadd http://" + site + "/y.html\n",
         {{"/a.html", 0}, {"/y.html", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Every row adds "/a.html" on the same host, so queues and tables must be empty before
        // each one, or links from an earlier row would be counted again.
        clearLinkQueues();
        tableClearAll();
        // The rows change this limit to 2 and to 0, and there is no general reset in this loop, so
        // the default of 1 is put back by hand.
        settings.restrictdepth = 1;
        readText(c.lines);
        std::vector<std::pair<std::string, int>> queued;
        // Walks the queue without taking anything from it: each record owns the next one, and r
        // only looks on.
        for (const UrlRecord* r = HypertextQueue.front(); r; r = r->Next.get())
            queued.emplace_back(r->OldPath.str(), r->Depth);
        // Compares the order as well as the contents, so the first URL has to stay at the front.
        EXPECT_EQ(queued, c.queued);
    }
}

// Here the size counts as for a C buffer, one more than the characters returned. With size 4,
// "abcdefg" comes back as "abc", "def" and "g", and no character is lost between calls.
TEST(ConfigLine, ReadsAtMostSizeMinusOneCharactersAndLeavesTheRest)
{
    struct Case {
        std::string content;
        std::size_t size;
        std::vector<std::string> lines;
    };
    // A text that ends in a line feed yields one more, empty line, because the end is noticed only
    // by the read after it. When a line fills the size exactly, as "abc" does with 4, its line
    // feed is left for the next call and gives an empty line too. A NUL byte cuts its line short:
    // "cd" is dropped.
    const Case cases[] = {
        {"abc\ndef", 256, {"abc", "def"}},
        {"abc\n\ndef\n", 256, {"abc", "", "def", ""}},
        {"abcdefg\n", 4, {"abc", "def", "g", ""}},
        {"abc\n", 4, {"abc", "", ""}},
        {std::string("ab\0cd\n", 6), 256, {"ab", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        std::FILE* f = std::fopen(dir.write("l", c.content).c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::vector<std::string> got;
        std::string line;
        // The end-of-file mark is set by a read that runs into the end, not by reaching the last
        // character. This is why the loop makes the extra call that the rows expect.
        while (!std::feof(f)) {
            const int n = readConfigLine(f, line, c.size);
            // The count is that of the text handed back, so for the line with the NUL byte it is
            // 2, not the number of bytes read.
            EXPECT_EQ(n, static_cast<int>(line.size()));
            got.push_back(line);
        }
        std::fclose(f);
        EXPECT_EQ(got, c.lines);
    }
}

}  // namespace
