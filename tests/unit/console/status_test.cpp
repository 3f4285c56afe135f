#include "console/status.h"

#include <gtest/gtest.h>

#include "startup/settings.h"
#include "support/fake_terminal.h"
#include "support/state.h"

class StatusTest : public CleanState {};

TEST_F(StatusTest, ShowLineKeepsSeventyFiveCharactersWholeAndShortensLonger)
{
    struct Case {
        std::size_t urlLength;
        bool whole;
    } cases[] = {{60, true}, {62, true}, {63, false}};
    for (const Case& c : cases) {
        FakeTerminal term;
        std::string url;
        for (std::size_t i = 0; i < c.urlLength; ++i) url.push_back(static_cast<char>('a' + i % 26));
        showLine("Current URL: ", url);
        const std::string expected = c.whole ? "Current URL: " + url + "\n\r"
                                             : "Current URL: " + url.substr(0, 30) + "..." + url.substr(url.size() - 30) + "\n\r";
        EXPECT_EQ(term.output, expected) << c.urlLength;
    }
}

TEST_F(StatusTest, EmptyTextIsASelfReference)
{
    FakeTerminal term;
    logLine(1, "");
    EXPECT_EQ(term.output, "    LINK:     (self reference)\n\r");
}

TEST_F(StatusTest, ByteAmounts)
{
    const std::pair<long, const char*> cases[] = {
        {1023, "1023 bytes"}, {1024, "1 Kbytes"}, {1536, "2 Kbytes"}, {1048575, "1024 Kbytes"}, {1048576, "1.00 Mbytes"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(byteAmount(count), text) << count;
}

TEST_F(StatusTest, DepthLineShowsTheMaximumOnlyWhenOneIsSet)
{
    struct Case {
        std::int32_t restrictdepth;
        const char* depthLine;
    } cases[] = {{0, "Current Depth: 3\n\r"}, {-1, "Current Depth: 3 (-1 max)\n\r"}, {4, "Current Depth: 3 (4 max)\n\r"}};
    for (const Case& c : cases) {
        settings.restrictdepth = c.restrictdepth;
        FakeTerminal term({}, true);
        showDepthStatus(2, 14, 40, 10, 2);
        EXPECT_EQ(term.output, std::string("<CLEAR>") + c.depthLine +
                                   "Links at current depth: 14\n\rTotal links remaining:  52\n\r\n\r")
            << c.restrictdepth;
    }
}

TEST_F(StatusTest, ShowLineWithAnEmptyTextIsASelfReference)
{
    FakeTerminal term;
    showLine("Current URL: ", "");
    EXPECT_EQ(term.output, "Current URL: (self reference)\n\r");
}
