#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "scripted_console.h"
#include "support/state.h"

class KeysTest : public CleanState {
protected:
    // Replaces the installed commands with one that records each key it is
    // given; the fixture's reset installs the real ones again.
    void recordCommands() { setKeyCommandRunner([this](int key) { ran += static_cast<char>(key); }); }

    std::string ran;
};

TEST_F(KeysTest, PollKeyNeverBlocksSkipsExtendedLeadBytesAndIsSigned)
{
    struct Case {
        std::string input;
        int key;
    } cases[] = {{"", -1}, {"a", 'a'}, {std::string("\0b", 2), 'b'}, {std::string("\0", 1), -1}, {"\xe9", -23}};
    for (const Case& c : cases) {
        FakeTerminal term(c.input);
        EXPECT_EQ(pollKey(), c.key) << c.input.size();
    }
}

TEST_F(KeysTest, DiscardKeysStopsAtTheFirstNonKey)
{
    FakeTerminal term("abc\xe9" "d");
    discardKeys();
    EXPECT_EQ(pollKey(), 'd');
}

TEST_F(KeysTest, PausePointDropsKeysTypedBeforeItAndDoesNotHold)
{
    ScriptedConsole console("typed earlier");
    pausePoint();
    EXPECT_EQ(console.term.consumed, console.term.input.size());
    EXPECT_EQ(console.sleeps, 0);
}

TEST_F(KeysTest, QuitAndExitClearKeepRunningSilently)
{
    // Quit needs no command runner: a run that installed none still stops.
    for (const bool withCommands : {true, false}) {
        if (!withCommands) setKeyCommandRunner({});
        for (const char* key : {"q", "Q", "x", "X"}) {
            settings.keeprunning = 1;
            ScriptedConsole console(key);
            EXPECT_EQ(keepRunningPoll(), 0) << key << withCommands;
            EXPECT_EQ(console.term.output, "") << key << withCommands;
            EXPECT_EQ(keepRunningPoll(), 0) << "the flag stays cleared";
        }
    }
}

TEST_F(KeysTest, NoKeyWaitingDoesNothing)
{
    ScriptedConsole console;
    EXPECT_EQ(keepRunningPoll(), 1);
    EXPECT_EQ(console.term.output, "");
}


TEST_F(KeysTest, EachPollHandsOneKeyAsTypedToTheRunnerButQuit)
{
    struct Case {
        bool runner;
        std::string typed;
        std::string ran;
    } cases[] = {
        {true, "A?v", "A?v"},
        {true, "lqS", "lS"},
        // With no runner the keys are still taken, one per poll, and dropped.
        {false, "A?v", ""},
    };
    for (const Case& c : cases) {
        resetProgramState();
        ran.clear();
        if (c.runner) recordCommands();
        else setKeyCommandRunner({});
        ScriptedConsole console(c.typed);
        for (std::size_t i = 0; i < c.typed.size(); ++i) {
            handleKeyCommand();
            EXPECT_EQ(console.term.consumed, i + 1) << c.typed;
        }
        EXPECT_EQ(ran, c.ran) << c.typed;
        EXPECT_EQ(console.term.output, "") << c.typed;
    }
}

TEST_F(KeysTest, AddAndListWaitUntilTheLastDeferralEnds)
{
    recordCommands();
    ScriptedConsole console;
    {
        const KeyCommandDeferral outer;
        {
            const KeyCommandDeferral inner;
            // The first waiting command is kept; a second one is dropped,
            // and the queue view runs at once.
            console.term.type("aLv");
            for (int i = 0; i < 3; ++i) handleKeyCommand();
            EXPECT_EQ(ran, "v");
        }
        handleKeyCommand();
        EXPECT_EQ(ran, "v") << "an outer deferral still lives";
    }
    // The kept command runs at the next poll, with no key waiting.
    handleKeyCommand();
    EXPECT_EQ(ran, "va");
    handleKeyCommand();
    EXPECT_EQ(ran, "va");

    {
        const KeyCommandDeferral deferral;
        console.term.type("l");
        handleKeyCommand();
    }
    forgetDeferredKeyCommand();
    handleKeyCommand();
    EXPECT_EQ(ran, "va") << "a forgotten command never runs";
}
