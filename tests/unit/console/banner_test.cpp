/*
 * Checks the layout of the start-up banner as the terminal receives it. The output is cut into
 * lines at "\n\r", then each group of lines is tested by its place; the notices are only required
 * to be non-blank and free of "#", so their wording can change.
 */
#include "startup/banner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_terminal.h"
#include "support/state.h"

class BannerTest : public CleanState {};

TEST_F(BannerTest, SixBlockLetterLinesThenTheIdentityTwoNoticesAndAnEmptyLine)
{
    FakeTerminal term({}, true);
    showBanner();

    const std::string& out = term.output;
    ASSERT_GE(out.size(), 2u);
    ASSERT_EQ(out.substr(out.size() - 2), "\n\r") << out;
    std::vector<std::string> lines;
    // Ends two characters past each line end, so "ab\n\r\n\r" gives "ab" and an empty line; the
    // empty last banner line is counted this way.
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find("\n\r", start);
        ASSERT_NE(end, std::string::npos) << out;
        lines.push_back(out.substr(start, end - start));
        start = end + 2;
    }

    // Six block-letter lines, one identity, two notices and one empty line make 10. The fixed
    // indexes below rely on it.
    ASSERT_EQ(lines.size(), 10u) << out;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << "a line end other than \"\\n\\r\" in: " << line;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NE(lines[i].find('#'), std::string::npos) << i << ": " << lines[i];
        EXPECT_EQ(lines[i].find_first_not_of("# "), std::string::npos) << i << ": " << lines[i];
    }
    EXPECT_EQ(lines[6], " Quillmere/1.810");
    for (std::size_t i = 7; i < 9; ++i) {
        EXPECT_NE(lines[i].find_first_not_of(' '), std::string::npos) << "notice line " << i << " is blank";
        EXPECT_EQ(lines[i].find('#'), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[9], "");
}
