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
