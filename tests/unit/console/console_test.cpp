/*
 * Checks the terminal state around a crawl; line input and echo are turned on beforehand so that
 * startConsole() must be what turns them off.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "support/fake_terminal.h"
#include "support/state.h"

class ConsoleTest : public CleanState {};

TEST_F(ConsoleTest, StartClearsTheScreenInCrawlModeAndEndLeavesALineEnd)
{
    FakeTerminal term({}, true);
    term.lineInput = true;
    term.echo = true;
    startConsole();
    EXPECT_EQ(term.take(), "<CLEAR>");
    EXPECT_FALSE(term.lineInput);
    EXPECT_FALSE(term.echo);
    endConsole();
    EXPECT_EQ(term.take(), "\n\r");
}
