/*
 * Tests the message box and the line prompts against a scripted console that supplies keys and
 * answers and records what is written. A box is judged by its frame, the key it returns and
 * whether it waited; a prompt by the setting or buffer it fills and by the console mode it leaves.
 * The start-up questions write into the global settings, so their cases depend on a reset before
 * each. Ended input is tested for each kind of prompt, since none of them may wait for a key that
 * cannot come.
 */
#include "console/prompts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "scripted_console.h"
#include "support/state.h"

namespace {

const std::string kRule(41, '-');
// Returns to the first column, clears to the end of the line and moves up one row.
const std::string kErase = "\r\x1b[K\x1b[1A";

// The heading word is passed in with its colon. An empty word leaves a line of two blanks, so the
// frame keeps its height.
std::string box(const std::string& word, const std::string& text)
{
    return "\n\r" + kRule + "\n\r  " + word + "\n\r\n\r" + text + "\n\r[Press enter to continue]\n\r" + kRule;
}

}  // namespace

class PromptsTest : public CleanState {};

TEST_F(PromptsTest, MessageBoxFrameLevelWordAndTheKeyThatClosedIt)
{
    // Levels 0, 1 and 2 have a word. Values on either side of that range, 7 and -1, must give an
    // empty heading and still show the box.
    struct Case {
        int level;
        const char* word;
    } cases[] = {{0, "Information:"}, {1, "Warning:"}, {2, "ERROR:"}, {7, ""}, {-1, ""}};
    for (const Case& c : cases) {
        // "early" was typed before the box appeared: it must not close it.
        ScriptedConsole console("early");
        console.boxKeys = "z";
        // Getting 'z' back shows that the five earlier keys were dropped before the wait began.
        EXPECT_EQ(messageBox("Disk is full.", c.level), 'z') << c.level;
        EXPECT_EQ(console.term.output, box(c.word, "Disk is full.")) << c.level;
        EXPECT_EQ(console.sleeps, 1);
    }
}

TEST_F(PromptsTest, MessageBoxErasesItsSixLinesOnlyOnATerminal)
{
    ScriptedConsole console({}, true);
    console.boxKeys = " ";
    EXPECT_EQ(messageBox("Paused", 0), ' ');
    std::string erase;
    // The box contains six line breaks, so the cursor ends six rows below its start. Six erase
    // steps clear those rows and put it back where it was.
    for (int i = 0; i < 6; ++i) erase += kErase;
    EXPECT_EQ(console.term.output, box("Information:", "Paused") + erase);
}

TEST_F(PromptsTest, MessageBoxReturnsAtOnceWhenNoKeyCanArrive)
{
    ScriptedConsole console;  // nothing scripted: input has ended
    // With no input left the box answers as if Enter had been pressed. It does not sleep first, so
    // an unattended run cannot hang here.
    EXPECT_EQ(messageBox("Out of memory.", 2), '\n');
    EXPECT_EQ(console.sleeps, 0);
    EXPECT_EQ(console.term.output.find('\x1b'), std::string::npos);
}

// The escape and bell bytes each become "?", while the printable "]0;title" stays. A terminal then
// shows the text instead of obeying it.
TEST_F(PromptsTest, MessageBoxShowsControlBytesOfItsTextAsQuestionMarks)
{
    ScriptedConsole console({}, true);
    messageBox("bad\x1b]0;title\x07", 1);
    EXPECT_NE(console.term.output.find("bad?]0;title?\n\r"), std::string::npos);
}

TEST_F(PromptsTest, StartupAnswersAreTransformed)
{
    const std::string longAnswer(300, 'p');
    struct Case {
        std::vector<std::string> answers;
        std::string url, localpath, restricthost, restrictpath;
        std::int32_t depth;
        bool subtreeAsked;
    } cases[] = {
        {{"http://h\n", "/m\n", "yes\n", "yes\n", "3\n"}, "http://h/", "/m", "yes", "yes", 3, true},
        {{"http://h/\n", "none\n", "no\n", "0\n"}, "http://h/", "", "no", "no", 0, false},
        {{"http://h/dir/\n", "\"NoNe\"\n", "h2\n", "2\n"}, "http://h/dir", "", "h2", "no", 2, false},
        {{"http:\\\\h\\x\n", "E:\\mirror\\\n", "Y\n", "/docs/\n", "-1\n"}, "http://h/x", "E:/mirror", "Y", "/docs/", -1, true},
        {{"h\n", "/\n", ".d.test\n", "7\n"}, "h", "", ".d.test", "no", 7, false},
        // A depth that is not a whole number keeps the depth there was.
        {{"http://h/a\n", "/m/\n", "no\n", "abc\n"}, "http://h/a", "/m", "no", "no", 1, false},
        {{"http://h/a\n", "/m\n", "no\n", "4x\n"}, "http://h/a", "/m", "no", "no", 1, false},
        {{"http://h/a\n", "/m\n", "no\n", "99999999999\n"}, "http://h/a", "/m", "no", "no", 1, false},
        // Answers longer than their fields are cut at the width.
        {{"http://" + longAnswer + "\n", longAnswer + "\n", longAnswer + "\n", "2\n"},
         ("http://" + longAnswer).substr(0, 255), longAnswer.substr(0, 255), longAnswer.substr(0, 255), "no", 2, false},
    };
    for (const Case& c : cases) {
        // The refused depths expect 1, the default. Without the reset, "abc" would keep the 7 of
        // the row before it.
        resetProgramState();
        ScriptedConsole console;
        console.answers.assign(c.answers.begin(), c.answers.end());
        Text<256> url;
        askStartupQuestions(url);
        const std::string where = c.answers[0];
        EXPECT_EQ(url.str(), c.url) << where;
        EXPECT_EQ(settings.localpath.str(), c.localpath) << where;
        // The length is stored apart from the path, so it must follow each change made to the
        // answer, such as a dropped slash.
        EXPECT_EQ(settings.localpathlength, static_cast<std::int32_t>(c.localpath.size())) << where;
        EXPECT_EQ(settings.restricthost.str(), c.restricthost) << where;
        EXPECT_EQ(settings.restrictpath.str(), c.restrictpath) << where;
        EXPECT_EQ(settings.restrictdepth, c.depth) << where;
        EXPECT_EQ(console.term.output.find("subtree") != std::string::npos, c.subtreeAsked) << where;
        // Every prompt was answered, and the console is back in crawl mode.
        EXPECT_EQ(console.promptsAnswered, static_cast<int>(c.answers.size())) << where;
        EXPECT_FALSE(console.term.lineInput);
        EXPECT_FALSE(console.term.echo);
    }
}

TEST_F(PromptsTest, StartupQuestionsAreWrittenInOrderWithoutLineBreaks)
{
    ScriptedConsole console;
    // The "y" brings in the subtree question, so the test covers all five prompts. None ends in a
    // line break, which leaves the cursor beside the prompt for the answer.
    console.answers = {"http://h/\n", "/m\n", "y\n", "n\n", "2\n"};
    Text<256> url;
    askStartupQuestions(url);
    EXPECT_EQ(console.term.output,
              "Enter starting URL: "
              "Enter local path [\"none\" for log files only]: "
              "Host restriction [yes|no|host|.domain]: "
              "Should the host's subtree be restricted [yes|no|/path]: "
              "Enter maximum depth [0 for unlimited]: ");
}

TEST_F(PromptsTest, KeysTypedAheadOfAnAnswerAreDiscarded)
{
    ScriptedConsole console;
    // The rest of the first line arrives with the answer and is dropped.
    console.answers = {"http://h/ extra words\n", "/m\n", "no\n", "2\n"};
    // If the extra words stayed in the input, "extra" would be taken as the local path and each
    // later answer would slip by one question.
    Text<256> url;
    askStartupQuestions(url);
    EXPECT_EQ(url.str(), "http://h/");
    EXPECT_EQ(settings.localpath.str(), "/m");
    EXPECT_EQ(settings.restrictdepth, 2);
}

TEST_F(PromptsTest, EndOfInputLeavesEveryTargetUnchanged)
{
    ScriptedConsole console;
    // The buffer starts with a value so that "unchanged" can be told from "cleared". The settings
    // are compared with their defaults for the same reason.
    Text<256> url("http://kept/");
    askStartupQuestions(url);
    EXPECT_EQ(url.str(), "http://kept/");
    EXPECT_EQ(settings.localpath.str(), "/");
    EXPECT_EQ(settings.restricthost.str(), "yes");
    EXPECT_EQ(settings.restrictpath.str(), "/");  // the subtree question was asked and not answered
    EXPECT_EQ(settings.restrictdepth, 1);
}

// An empty optional means that the input ended, which a caller can tell apart from a word that was
// read.
TEST_F(PromptsTest, AskWordTakesOneWordDropsWhatFollowsAndEndsInCrawlMode)
{
    struct Case {
        std::deque<std::string> answers;
        std::optional<std::string> word;
    } cases[] = {
        {{"http://h/ extra words\n"}, "http://h/"},
        {{}, std::nullopt},  // input ended before a word came
    };
    for (const Case& c : cases) {
        ScriptedConsole console;
        console.answers = c.answers;
        EXPECT_EQ(askWord("Enter name: "), c.word);
        EXPECT_EQ(console.term.output, "Enter name: ");
        // The rest of the line has to be consumed too, or the next single-key read would take it
        // as commands.
        EXPECT_EQ(console.term.consumed, console.term.input.size());
        EXPECT_FALSE(console.term.lineInput);
        EXPECT_FALSE(console.term.echo);
    }
}

TEST_F(PromptsTest, CredentialsAreUserColonPasswordAndThePasswordIsNotEchoed)
{
    struct Case {
        std::string password;  // the line typed
        std::string credentials;
    };
    // The password is the whole line: blanks belong to it, and Enter alone
    // gives an empty one instead of waiting for more.
    const Case cases[] = {{"s3cret\n", "alice:s3cret"}, {"two words\n", "alice:two words"}, {"\n", "alice:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        ScriptedConsole console;
        console.answers = {"alice\n", c.password};
        // Starts as true, so the test also fails if no mode switch is seen for the password.
        bool echoWhilePassword = true;
        platform::TerminalDevice& dev = platform::terminal();
        auto setMode = dev.setMode;
        // Wraps the scripted terminal's own mode switch: the call is passed on first, then the
        // echo flag of a line-input switch is noted once the count of answered prompts stands at
        // 2.
        dev.setMode = [&](bool line, bool echo) {
            setMode(line, echo);
            if (console.promptsAnswered == 2 && line) echoWhilePassword = echo;
        };
        Text<256> buffer;
        EXPECT_EQ(askCredentials("Staff \x1b[2J", "h.test:8080", buffer).str(), c.credentials);
        // The escape byte in the realm is shown as "?". The break after the password prompt is
        // written explicitly, because with echo off the typed Enter does not move the cursor.
        EXPECT_EQ(console.term.output, "\n\r\n\rPassword required for realm: Staff ?[2J\n\r"
                                       "  Asked by server: h.test:8080\n\r  Enter user name:   Enter password: \n\r");
        EXPECT_FALSE(echoWhilePassword);
        EXPECT_FALSE(console.term.echo);
        EXPECT_FALSE(console.term.lineInput);
    }
}

TEST_F(PromptsTest, CredentialsPromptWithNoOneToAnswerDeclines)
{
    // Input that ends before the name, or before the password, and input that
    // can never come all give the declining answer, so a run from cron is
    // never asked again and again.
    for (const std::deque<std::string>& answers :
         {std::deque<std::string>{}, std::deque<std::string>{"alice\n"}}) {
        ScriptedConsole console;
        console.answers = answers;
        Text<256> buffer;
        // In the second case a name has already been read. It must not remain in the buffer, as
        // "alice:" would pass for a user with an empty password.
        EXPECT_EQ(askCredentials("Staff", "h.test:80", buffer).str(), "-:-");
    }
}
