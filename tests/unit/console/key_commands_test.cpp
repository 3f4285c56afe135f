/*
 * Feeds single keys to the key command handler through a scripted console and checks both the
 * exact text written and the state left behind. A test fills the restriction table or the link
 * queues, builds a console holding the command key, box keys and typed answers, runs the handler
 * once, and then reads the output and the tables. Those tables and the settings are global, so the
 * fixture's reset separates the tests, and loops whose cases change them reset or clear them
 * again. The last two tests call the restriction prompt directly.
 */
#include "commands/key_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "console/keys.h"
#include "core/settings.h"
#include "crawl/link_queue.h"
#include "scripted_console.h"
#include "support/records.h"
#include "support/state.h"
#include "tables/keyed_table.h"

namespace {

// Compared byte for byte, including the line ends, which are "\n\r" in that order.
const std::string kHelp =
    "\n\rKey commands:\n\r"
    " ? H h    this Help menu\n\r"
    " A        Add a new URL to process\n\r"
    " L        List known restrictions\n\r"
    " LA       List and add Allow restriction\n\r"
    " LD       List and add Deny restriction\n\r"
    " LR       List and Remove restriction\n\r"
    " S        change Sleep interval\n\r"
    " V        view all URLs to process\n\r"
    " Q X      Quit or Exit\n\r";

const std::string kOptions = "\n\r (R)emove restriction\n\r (A)llow URL\n\r (D)eny URL\n\r";

// Builds the whole frame of an information box: a rule of 41 dashes, the heading, the text, the
// closing hint and the rule again. No line break follows the last rule, so a caller that expects
// one adds it.
std::string box(const std::string& text)
{
    const std::string rule(41, '-');
    return "\n\r" + rule + "\n\r  Information:\n\r\n\r" + text + "\n\r[Press enter to continue]\n\r" + rule;
}

void queueRecord(LinkQueue& queue, const char* server, const char* path, std::int32_t depth)
{
    auto record = std::make_unique<UrlRecord>();
    setUrlField(record->Service, "http:");
    setUrlField(record->Server, server);
    setUrlField(record->OldPath, path);
    record->Depth = depth;
    append(queue, std::move(record));
}

}  // namespace

class KeyCommandsTest : public CleanState {};

TEST_F(KeyCommandsTest, HelpInAnyOfItsKeysListsTheCommandsThenPauses)
{
    for (const char* key : {"?", "H", "h"}) {
        ScriptedConsole console(key);
        // The command key and the key that closes the box are scripted apart, because a box drops
        // what was typed before it appeared.
        console.boxKeys = "k";
        handleKeyCommand();
        EXPECT_EQ(console.term.output, kHelp + box("System paused.")) << key;
        // Help must leave the run flag set, as only quitting clears it.
        EXPECT_EQ(settings.keeprunning, 1);
    }
}

// A key that is no command still stops the crawl for a moment. The poll answers 1, meaning carry
// on, once the box is closed. Its text has a capital P, "System Paused.", unlike the box after the
// help menu.
TEST_F(KeyCommandsTest, AnyOtherKeyPausesUntilTheNextKey)
{
    for (const char* key : {" ", "\n", "z", "1"}) {
        ScriptedConsole console(key);
        console.boxKeys = "k";
        EXPECT_EQ(keepRunningPoll(), 1) << key;
        EXPECT_EQ(console.term.output, box("System Paused.")) << key;
        EXPECT_EQ(console.sleeps, 1) << key;
    }
}

TEST_F(KeyCommandsTest, SleepCommandTexts)
{
    // A valid answer is stored and echoed with "second" for 1 and "seconds" otherwise. The refused
    // answers expect 5, the default interval, in both the setting and the reply.
    struct Case {
        const char* answer;
        std::int32_t sleep;
        std::string reply;
    } cases[] = {
        {"0\n", 0, "Sleep interval is 0 seconds.\n\r\n\r"},
        {"1\n", 1, "Sleep interval is 1 second.\n\r\n\r"},
        {"12\n", 12, "Sleep interval is 12 seconds.\n\r\n\r"},
        {"-3\n", 5, "Invalid sleep interval.\n\rSleep interval is 5 seconds.\n\r\n\r"},
        // Not a whole number: refused the same way, the interval is kept.
        {"soon\n", 5, "Invalid sleep interval.\n\rSleep interval is 5 seconds.\n\r\n\r"},
        {"2.5\n", 5, "Invalid sleep interval.\n\rSleep interval is 5 seconds.\n\r\n\r"},
    };
    for (const Case& c : cases) {
        // Without this reset the 12 stored by the third case would still be there when "-3" is
        // refused, and the expected 5 would not appear.
        resetProgramState();
        ScriptedConsole console("S");
        console.answers = {c.answer};
        handleKeyCommand();
        EXPECT_EQ(settings.sleep, c.sleep) << c.answer;
        EXPECT_EQ(console.term.output, "\n\rEnter new sleep interval in seconds: " + c.reply) << c.answer;
        // The prompt needs line input and echo for the answer. Both must be off again afterwards,
        // or later single keys would wait for Enter.
        EXPECT_FALSE(console.term.lineInput);
        EXPECT_FALSE(console.term.echo);
    }
}

TEST_F(KeyCommandsTest, ListShowsNumberedRulesAndActsOnTheOption)
{
    tableAdd(RestrictionList, "http://h/a/", "http://h/a/", Allow);
    tableAdd(RestrictionList, "http://h/b/", "http://h/b/", Deny);
    std::string key0, key1;
    int code0 = 0, code1 = 0;
    // The rules' positions are read back instead of being taken from the order of insertion, so
    // the test holds for whatever order the table keeps.
    ASSERT_TRUE(tableEntryAt(RestrictionList, 0, &key0, nullptr, &code0));
    ASSERT_TRUE(tableEntryAt(RestrictionList, 1, &key1, nullptr, &code1));
    // Both words are padded to seven characters, which keeps the keys in one column.
    auto word = [](int code) { return std::string(code == Allow ? "Allow  " : "Deny   "); };

    ScriptedConsole console("l");
    console.boxKeys = "x";  // not an option: nothing changes
    handleKeyCommand();
    EXPECT_EQ(console.term.output, "\n\r\n\rListing Restrictions:\n\r"
                                   "    0: " + word(code0) + key0 + "\n\r"
                                   "    1: " + word(code1) + key1 + "\n\r" +
                                       kOptions + box("System paused.  Enter option (R,A,D).") + "\n\r");
    EXPECT_EQ(tableSize(RestrictionList), 2u);
}

TEST_F(KeyCommandsTest, ListOptionsAddAllowDenyAndRemoveRules)
{
    // Each case starts from one Allow rule. Adding a new key makes the size 2; answering "0" to
    // Deny reuses the listed key and changes its code, so the size stays 1; removing "0" leaves 0.
    // With one rule the only number is 0, so "3" matches nothing.
    struct Case {
        std::string option;
        std::string answer;
        std::string key;  // the rule looked at afterwards
        int code;         // its code afterwards, 0 when gone
        std::size_t size;
    } cases[] = {
        {"A", "http://h/tmp/\n", "http://h/tmp/", Allow, 2},
        {"a", "http://h/tmp/\n", "http://h/tmp/", Allow, 2},
        {"D", "0\n", "http://h/only/", Deny, 1},  // the listed rule's key, now as Deny
        {"r", "0\n", "http://h/only/", 0, 0},
        {"R", "3\n", "http://h/only/", Allow, 1},  // names no rule: nothing removed
    };
    for (const Case& c : cases) {
        // Clearing the table here keeps a rule added by one case out of the size expected by the
        // next.
        tableClear(RestrictionList);
        tableAdd(RestrictionList, "http://h/only/", "http://h/only/", Allow);
        ScriptedConsole console("L");
        console.boxKeys = c.option;
        console.answers = {c.answer};
        handleKeyCommand();
        EXPECT_EQ(tableLookup(RestrictionList, c.key, false, nullptr), c.code) << c.option << c.answer;
        EXPECT_EQ(tableSize(RestrictionList), c.size) << c.option << c.answer;
        EXPECT_NE(console.term.output.find("Enter URL to "), std::string::npos);
    }
}

TEST_F(KeyCommandsTest, ListKeepsAForbidRuleAgainstRemoval)
{
    tableAdd(RestrictionList, "http://h/private/", "http://h/private/", Forbid);
    ScriptedConsole console("L");
    console.boxKeys = "Rk";  // the option, then the key that closes the Warning box
    console.answers = {"0\n"};
    handleKeyCommand();
    // The rule must survive with its code unchanged; the warning alone would not prove that.
    EXPECT_EQ(tableLookup(RestrictionList, "http://h/private/", false, nullptr), Forbid);
    EXPECT_NE(console.term.output.find("Server explicitly forbids this software."), std::string::npos);
}

TEST_F(KeyCommandsTest, EmptyListShowsTheHeadingThenTheOptions)
{
    ScriptedConsole console("l");
    handleKeyCommand();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the box after the options unchecked.
    EXPECT_EQ(console.term.output.rfind("\n\r\n\rListing Restrictions:\n\r" + kOptions, 0), 0u);
}

// Numbers restart at 0 for each queue but run on across depths: the hypertext entries are 0 to 3
// over depths 0, 1 and 2. A depth line is written where the depth changes, so two records of depth
// 1 share one. The empty map queue still shows its heading.
TEST_F(KeyCommandsTest, ViewNumbersEachQueueAndMarksHypertextDepths)
{
    queueRecord(ImageQueue, "h", "/i.gif", 1);
    queueRecord(HypertextQueue, "h", "/", 0);
    queueRecord(HypertextQueue, "h", "/a.html", 1);
    queueRecord(HypertextQueue, "h", "/b.html", 1);
    queueRecord(HypertextQueue, "g", "/", 2);
    ScriptedConsole console("v");
    handleKeyCommand();
    EXPECT_EQ(console.term.output, "\n\rProcessing Queue:\n\r"
                                   "  Images:\n\r"
                                   "    0  http://h/i.gif\n\r"
                                   "  Maps:\n\r"
                                   "  Hypertext:\n\r"
                                   "    ----- Depth 0\n\r"
                                   "    0  http://h/\n\r"
                                   "    ----- Depth 1\n\r"
                                   "    1  http://h/a.html\n\r"
                                   "    2  http://h/b.html\n\r"
                                   "    ----- Depth 2\n\r"
                                   "    3  http://g/\n\r" +
                                       box("System paused."));
}

// The refusal has to show in two places: the message is written, and nothing reaches the hypertext
// queue.
TEST_F(KeyCommandsTest, AddReportsARefusedUrl)
{
    ScriptedConsole console("A");
    console.answers = {"ftp://127.0.0.1/file\n"};
    handleKeyCommand();
    EXPECT_EQ(console.term.output.rfind("\n\rEnter URL to add: ", 0), 0u);
    EXPECT_NE(console.term.output.find("URL not added.  It is either restricted or unreachable.\n"), std::string::npos);
    EXPECT_TRUE(HypertextQueue.empty());
}

// The answer has neither scheme nor host, and no queued document is there to complete it. The
// command must report this like any other refusal and return.
TEST_F(KeyCommandsTest, AddWithAnEmptyQueueRefusesABarePathInsteadOfEndingTheRun)
{
    ScriptedConsole console("A");
    console.answers = {"foo.html\n"};
    handleKeyCommand();
    EXPECT_NE(console.term.output.find("URL not added.  It is either restricted or unreachable.\n"), std::string::npos);
    EXPECT_TRUE(HypertextQueue.empty());
}

TEST_F(KeyCommandsTest, RestrictionPromptTakesAUrlOrTheKeyOfAListedRule)
{
    tableAdd(RestrictionList, "http://h/b/", "http://h/b/", Deny);
    tableAdd(RestrictionList, "http://h/a/", "http://h/a/", Allow);
    std::string first, second;
    int code = 0;
    ASSERT_TRUE(tableEntryAt(RestrictionList, 0, &first, nullptr, &code));
    ASSERT_TRUE(tableEntryAt(RestrictionList, 1, &second, nullptr, &code));
    // With two rules listed, 0 and 1 are replaced by their keys and 3 is out of range. The
    // 23-digit number does not fit a 64-bit integer and must be refused, not wrapped round to a
    // valid position.
    struct Case {
        std::string answer;
        bool usable;
        std::string buffer;
    } cases[] = {
        {"http://h/tmp/\n", true, "http://h/tmp/"},
        {"0\n", true, first},
        {"1\n", true, second},
        {"3\n", false, ""},
        {"99999999999999999999999\n", false, ""},
    };
    for (const Case& c : cases) {
        ScriptedConsole console;
        console.answers = {c.answer};
        Text<256> buffer;
        EXPECT_EQ(askRestrictionUrl("Remove", buffer), c.usable) << c.answer;
        // The buffer is compared only after success, so its content after a refusal is not part of
        // what is tested.
        if (c.usable) {
            EXPECT_EQ(buffer.str(), c.buffer) << c.answer;
        }
        // The word passed in completes the prompt, and a refusal writes no message of its own
        // here.
        EXPECT_EQ(console.term.output, "Enter URL to Remove: ");
        EXPECT_FALSE(console.term.lineInput);
        EXPECT_FALSE(console.term.echo);
    }
}

// No answer is scripted, so the input has ended. The prompt must return false instead of waiting
// or handing back an empty URL as usable.
TEST_F(KeyCommandsTest, RestrictionPromptAtEndOfInputGivesNothingToActOn)
{
    ScriptedConsole console;
    Text<256> buffer;
    EXPECT_FALSE(askRestrictionUrl("Allow", buffer));
}
