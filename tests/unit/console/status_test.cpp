#include "console/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "support/fake_terminal.h"
#include "support/state.h"

class StatusTest : public CleanState {};

namespace {

// The repeating alphabet makes a wrong cut visible: in a text of 63 the first 30 characters end in
// "d" and the last 30 begin with "h".
std::string letters(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// Needs at least 30 characters, since a smaller size would wrap around in the subtraction and make
// substr throw. The result has 63 characters whatever the input length.
std::string shortened(const std::string& text) { return text.substr(0, 30) + "..." + text.substr(text.size() - 30); }

// Every byte below 32 and 127, between ordinary characters, with an escape
// sequence and a bell in the middle and a two-byte UTF-8 letter at the end.
std::string hostileText()
{
    std::string text = "x";
    // The bytes are pushed one by one because a text taken from a literal would end at the zero
    // byte.
    for (int b = 0; b < 32; ++b) text.push_back(static_cast<char>(b));
    text += "\x7f" "y\x1b[2J\x07z\xc3\xa9";
    return text;
}

// hostileText as it must reach the screen: tab, line feed and carriage return
// kept, every other control byte a "?", bytes from 128 up untouched.
std::string hostileTextShown()
{
    // Nine marks stand for bytes 0 to 8, two for 11 and 12, and eighteen for 14 to 31. The marks
    // after those are byte 127, the escape and the bell.
    return "x" + std::string(9, '?') + "\t\n??\r" + std::string(18, '?') + "?y?[2J?z\xc3\xa9";
}

}  // namespace

// A line of up to 75 characters is written whole; one more shortens the text
// to its first and last 30 characters; an empty text is a self reference.
TEST_F(StatusTest, ShowLineKeepsSeventyFiveCharactersWholeAndShortensLonger)
{
    const auto viaShowLine = [](std::string_view text) { showLine("Current URL: ", text); };
    const auto viaLinkLog = [](std::string_view text) { logLine(1, text); };
    struct Case {
        void (*show)(std::string_view);
        std::string prefix;
        std::size_t textLength;
        bool whole;
    } cases[] = {
        {viaShowLine, "Current URL: ", 0, true},
        {viaShowLine, "Current URL: ", 60, true},
        {viaShowLine, "Current URL: ", 62, true},
        {viaShowLine, "Current URL: ", 63, false},
        {viaLinkLog, "    LINK:     ", 0, true},
        {viaLinkLog, "    LINK:     ", 61, true},
        {viaLinkLog, "    LINK:     ", 62, false},
    };
    for (const Case& c : cases) {
        FakeTerminal term;
        const std::string text = letters(c.textLength);
        c.show(text);
        const std::string shown = !c.whole ? shortened(text) : text.empty() ? "(self reference)" : text;
        EXPECT_EQ(term.output, c.prefix + shown + "\n\r") << c.prefix << c.textLength;
    }
    // A prefix longer than the program's own, on either side of the room a
    // line is put together in, leaves no room for the text whole: the text
    // keeps its ends (all of a short one), and the prefix is never cut.
    for (const std::size_t prefixLength : {99u, 100u, 101u, 180u}) {
        for (const std::size_t textLength : {0u, 10u, 200u}) {
            FakeTerminal term;
            const std::string prefix(prefixLength, 'P');
            const std::string text = letters(textLength);
            showLine(prefix, text);
            const std::string ends = textLength > 30 ? shortened(text) : text + "..." + text;
            EXPECT_EQ(term.output, prefix + ends + "\n\r") << prefixLength << " " << textLength;
        }
    }
}

TEST_F(StatusTest, LogLineClearsTheLineThenWritesTheLabelOfItsKind)
{
    // Only -1 means plain text, so -2 gets the UNKNOWN label like any other number without a label
    // of its own. Kind 5 shares the label of kind 1.
    const struct Case {
        int kind;
        const char* prefix;  // nullptr: plain text, written whole
    } cases[] = {
        {-1, nullptr},
        {0, "    UNKNOWN:  "},
        {1, "    LINK:     "},
        {2, "    IMAGE:    "},
        {3, "    MAP LINK: "},
        {4, "    CGI:      "},
        {5, "    LINK:     "},
        {9, "    UNKNOWN:  "},
        {-2, "    UNKNOWN:  "},
        {42, "    UNKNOWN:  "},
    };
    const std::string shortText = "http://example.test/a.html";
    // At 120 characters this is over the limit with any label, yet kind -1 must still write it
    // whole.
    const std::string longText = letters(120);
    for (const Case& c : cases) {
        FakeTerminal term({}, true);
        logLine(c.kind, shortText);
        logLine(c.kind, longText);
        const std::string expected =
            c.prefix == nullptr
                ? "<EOL>" + shortText + "\n\r<EOL>" + longText + "\n\r"
                : "<EOL>" + std::string(c.prefix) + shortText + "\n\r<EOL>" + c.prefix + shortened(longText) + "\n\r";
        EXPECT_EQ(term.output, expected) << c.kind;
    }
}

TEST_F(StatusTest, C1ControlsAreShownAsQuestionMarksAndUtf8TextAsItIs)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    // The euro sign and the emoji contain bytes from 0x80 to 0x9f that are parts of a valid
    // sequence and must stay; the same values standing alone are controls. A control encoded in
    // two bytes becomes a single "?", so the result can be shorter than the input.
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac 5 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac 5 \xf0\x9f\x98\x80"},
        {"a\x9b" "2Jb", "a?2Jb"},          // a lone CSI byte
        {"a\xc2\x9b" "2Jb", "a?2Jb"},      // the same control in UTF-8
        {"a\xc2\x85z", "a?z"},             // NEL
        {"caf\xe9 \xa0", "caf\xe9 \xa0"}, // Latin-1 letters stay
        {"\xe2\x82", "\xe2?"},             // a cut sequence: its C1 byte still goes
    };
    for (const Case& c : cases) EXPECT_EQ(safeForTerminal(c.text), c.shown) << c.text;
}

TEST_F(StatusTest, AControlByteIsCaughtWhereverItStandsInALongText)
{
    // Long plain texts are checked several bytes at a time: a byte that needs
    // a look must be found at every offset, the bytes at the edges of the
    // printable range must not be taken for one.
    struct Case {
        char byte;
        char shown;
    };
    // Pairs each limit with its neighbour: 0x1f is replaced and the blank is not, 0x7f is replaced
    // and "~" is not. 0xff stays although it has the high bit set, so testing that bit alone would
    // not do.
    const Case cases[] = {
        {'\x00', '?'}, {'\x1f', '?'}, {'\x7f', '?'}, {'\x80', '?'}, {'\x9b', '?'},
        {'\xff', '\xff'}, {'\t', '\t'}, {' ', ' '}, {'~', '~'},
    };
    const std::string plain = "http://example.test/page";
    for (const Case& c : cases) {
        // One byte is replaced at a time, so the bytes around it stay plain ASCII and cannot join
        // a high byte into a UTF-8 sequence.
        for (std::size_t at = 0; at < plain.size(); ++at) {
            std::string text = plain;
            text[at] = c.byte;
            std::string shown = plain;
            shown[at] = c.shown;
            EXPECT_EQ(safeForTerminal(text), shown) << int(static_cast<unsigned char>(c.byte)) << " at " << at;
        }
    }
}

TEST_F(StatusTest, OutsideTextHasItsControlBytesShownAsQuestionMarks)
{
    // Without a local path showCurrentUrl would leave out the file, and the last case would have
    // nothing to check.
    settings.setLocalpath("/mirror");
    // The text has 43 bytes, which stays under 75 even with a 14-character label, so shortening
    // does not interfere.
    const std::string text = hostileText();
    const std::string shown = hostileTextShown();
    const struct Case {
        const char* name;
        void (*show)(std::string_view);
        std::string expected;
    } cases[] = {
        {"showLine", [](std::string_view t) { showLine("Current URL: ", t); }, "Current URL: " + shown + "\n\r"},
        {"logLine -1", [](std::string_view t) { logLine(kLogPlain, t); }, "<EOL>" + shown + "\n\r"},
        {"logLine 1", [](std::string_view t) { logLine(1, t); }, "<EOL>    LINK:     " + shown + "\n\r"},
        {"showCurrentUrl url", [](std::string_view t) { showCurrentUrl(t, "a.html"); },
         "Current URL: " + shown + "\n\rLocal File:  a.html\n\r"},
        {"showCurrentUrl file", [](std::string_view t) { showCurrentUrl("http://h/", t); },
         "Current URL: http://h/\n\rLocal File:  " + shown + "\n\r"},
    };
    for (const Case& c : cases) {
        FakeTerminal term({}, true);
        c.show(text);
        EXPECT_EQ(term.output, c.expected) << c.name;
    }
}

TEST_F(StatusTest, CurrentUrlIsFollowedByTheLocalFileOnlyWhenLocalCopiesAreKept)
{
    // 78 characters plus the 13 of the label exceed the limit, so the file name is shortened by
    // the same rule as a URL.
    const std::string longFile = "/mirror/" + letters(70);
    const struct Case {
        std::string localpath;
        std::string file;
        std::string expected;
    } cases[] = {
        {"", "/mirror/index.html", "Current URL: http://h/\n\r\n\r"},
        {"/mirror", "/mirror/index.html", "Current URL: http://h/\n\rLocal File:  /mirror/index.html\n\r"},
        {"/mirror", longFile, "Current URL: http://h/\n\rLocal File:  " + shortened(longFile) + "\n\r"},
    };
    for (const Case& c : cases) {
        settings.setLocalpath(c.localpath);
        FakeTerminal term({}, true);
        showCurrentUrl("http://h/", c.file);
        EXPECT_EQ(term.output, c.expected) << c.localpath << ' ' << c.file;
    }
}

TEST_F(StatusTest, ByteCountShowsTheAmountWithTheLabelAndEndOfItsMode)
{
    // The unit is chosen before rounding: 1048575 is just under 1024 Kbytes, so it rounds up to
    // "1024 Kbytes" and does not become Mbytes. 1536 is exactly 1.5 and goes to the even 2.
    const std::pair<long, const char*> amounts[] = {
        {1023, "1023 bytes"}, {1024, "1 Kbytes"}, {1536, "2 Kbytes"}, {1048575, "1024 Kbytes"}, {1048576, "1.00 Mbytes"}};
    const struct Mode {
        int mode;
        const char* label;
        const char* end;
    } modes[] = {{0, "Reading: ", "    \r"}, {1, "File size: ", "    \r\n\r"}, {2, "", "    \r\n\r"}};
    for (const auto& [count, amount] : amounts) {
        EXPECT_EQ(byteAmount(count), amount) << count;
        for (const Mode& m : modes) {
            FakeTerminal term({}, true);
            showByteCount(m.mode, count);
            EXPECT_EQ(term.output, std::string(m.label) + amount + m.end) << "mode " << m.mode << ", " << count;
        }
    }
}

TEST_F(StatusTest, ProgressIsAThreeCharacterPercentageOverwrittenInPlace)
{
    // The figure is padded to three characters, so the percent sign keeps its column from 0 to
    // 100.
    const std::pair<double, const char*> cases[] = {
        {0, "<EOL>Processing:   0%\r"},
        {40.4, "<EOL>Processing:  40%\r"},
        {99.6, "<EOL>Processing: 100%\r"},
        {100, "<EOL>Processing: 100%\r"},
    };
    for (const auto& [percentage, expected] : cases) {
        FakeTerminal term({}, true);
        showProgress(percentage);
        EXPECT_EQ(term.output, expected) << percentage;
    }
}

// The amounts and the progress figure are the texts of printf's "%.0f",
// "%.2f" and "%3.0f", ties (an exact half) rounded to the even digit
// included, whichever way they are made.
TEST_F(StatusTest, AmountsAndProgressAreWhatPrintfWouldWrite)
{
    const auto printed = [](const char* format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    std::vector<long> counts = {0, 1, 1023, 1024, 1535, 1536, 2559, 2560, 1048063, 1048064, 1048575, 1048576,
                                1048576 + 5242, 1048576 + 5243, 3 * 1048576 + 5243, 1L << 40, (1L << 53) - 1,
                                1L << 53, (1L << 53) + 2, std::numeric_limits<long>::max(), -5};
    for (long k = 1; k < 5000; k += 7) counts.push_back(k * 1024 + 512);          // Kbytes ties
    for (long m = 1; m < 3000; m += 3) counts.push_back(m * 1048576 / 100 + m);   // near hundredths
    for (long h = 0; h < 2000; ++h) counts.push_back(1048576 + h * 5243 / 2);
    for (long count : counts) {
        std::string expected;
        if (count <= 1023) {
            expected = std::to_string(count) + " bytes";
        } else {
            const double k = static_cast<double>(count) / 1024;
            expected = k < 1024 ? printed("%.0f Kbytes", k) : printed("%.2f Mbytes", k / 1024);
        }
        EXPECT_EQ(byteAmount(count), expected) << count;
    }

    std::vector<double> figures = {0.0, -0.0, 0.5, 1.5, 2.5, 99.5, 100, 0.49999999999999994, 7.000000000000001, -1,
                                   1e12, std::nan(""), 123456.5, 123457.5, 999999998.5, 999999999.4};
    for (int i = 0; i <= 2000; ++i) figures.push_back(i / 20.0);
    for (int i = 1; i <= 997; ++i) figures.push_back(std::min(100.0, i * 100.0 / 997));
    for (double figure : figures) {
        FakeTerminal term({}, true);
        showProgress(figure);
        EXPECT_EQ(term.output, "<EOL>" + printed("Processing: %3.0f%%\r", figure)) << figure;
    }
}

TEST_F(StatusTest, DepthLineShowsTheMaximumOnlyWhenOneIsSet)
{
    struct Case {
        std::int32_t restrictdepth;
        // Only 0, which stands for unlimited, hides the maximum; a negative value is printed as it
        // is.
        const char* depthLine;
    } cases[] = {{0, "Current Depth: 3\n\r"}, {-1, "Current Depth: 3 (-1 max)\n\r"}, {4, "Current Depth: 3 (4 max)\n\r"}};
    for (const Case& c : cases) {
        settings.restrictdepth = c.restrictdepth;
        FakeTerminal term({}, true);
        // The arguments stay the same in each round, so only the depth line may change with the
        // setting.
        showDepthStatus(2, 14, 40, 10, 2);
        EXPECT_EQ(term.output, std::string("<CLEAR>") + c.depthLine +
                                   "Links at current depth: 14\n\rTotal links remaining:  52\n\r\n\r")
            << c.restrictdepth;
    }
}
