#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

struct DecimalCase {
    std::string_view text;
    DecimalRules rules;
    std::uint64_t magnitude;
    bool negative;
    bool overflow;
    std::size_t digits;
    std::size_t length;
};

constexpr DecimalRules kSigned{.sign = true};

}  // namespace

TEST(Decimal, ReadsTheSignAndDigitsAtTheStartAndTellsHowFar)
{
    const DecimalCase cases[] = {
        // Empty, and texts that start with no number: nothing is read.
        {"", {}, 0, false, false, 0, 0},
        {"x12", {}, 0, false, false, 0, 0},
        {" 12", {}, 0, false, false, 0, 0},
        {"+", kSigned, 0, false, false, 0, 0},
        {"-", kSigned, 0, false, false, 0, 0},
        {"-x", kSigned, 0, false, false, 0, 0},
        {"+-5", kSigned, 0, false, false, 0, 0},
        // A sign only where the rules allow one.
        {"-5", {}, 0, false, false, 0, 0},
        {"+5", {}, 0, false, false, 0, 0},
        {"-5", kSigned, 5, true, false, 1, 2},
        {"+5", kSigned, 5, false, false, 1, 2},
        // Trailing text stays unread; leading zeros are digits.
        {"200 OK", {}, 200, false, false, 3, 3},
        {"12k", {}, 12, false, false, 2, 2},
        {"007", {}, 7, false, false, 3, 3},
        {"0", {}, 0, false, false, 1, 1},
        {"-0", kSigned, 0, true, false, 1, 2},
        // The largest value fits; one more overflows and is held at the limit.
        {"18446744073709551615", {}, kMax64, false, false, 20, 20},
        {"18446744073709551616", {}, kMax64, false, true, 20, 20},
        {"99999999999999999999999999", {}, kMax64, false, true, 26, 26},
        {"-99999999999999999999999999x", kSigned, kMax64, true, true, 26, 27},
        // A limit of the caller's own, with the digit at the edge either way.
        {"65535", {.limit = 65535}, 65535, false, false, 5, 5},
        {"65536", {.limit = 65535}, 65535, false, true, 5, 5},
        {"70000", {.limit = 65535}, 65535, false, true, 5, 5},
        {"9", {.limit = 5}, 5, false, true, 1, 1},
        {"5", {.limit = 5}, 5, false, false, 1, 1},
        {"0", {.limit = 0}, 0, false, false, 1, 1},
        {"1", {.limit = 0}, 0, false, true, 1, 1},
        {"2147483648", {.sign = true, .limit = 2147483648U}, 2147483648U, false, false, 10, 10},
        {"-2147483649", {.sign = true, .limit = 2147483648U}, 2147483648U, true, true, 10, 11},
        // At most so many digits: the rest is text that follows.
        {"1234", {.maxDigits = 3}, 123, false, false, 3, 3},
        {"255.1", {.maxDigits = 3, .limit = 255}, 255, false, false, 3, 3},
        {"256", {.maxDigits = 3, .limit = 255}, 255, false, true, 3, 3},
        {"-12", {.sign = true, .maxDigits = 1}, 1, true, false, 1, 2},
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        const Decimal read = readDecimal(c.text, c.rules);
        EXPECT_EQ(read.magnitude, c.magnitude);
        EXPECT_EQ(read.negative, c.negative);
        EXPECT_EQ(read.overflow, c.overflow);
        EXPECT_EQ(read.digits, c.digits);
        EXPECT_EQ(read.length, c.length);
    }
}

TEST(Decimal, IsAllOfTheTextOnlyWithDigitsAndNothingAfterThem)
{
    const struct {
        std::string_view text;
        bool whole;
    } cases[] = {
        {"", false}, {"+", false}, {"-", false}, {"12", true}, {"-12", true},
        {"+12", true}, {"12 ", false}, {"1-2", false}, {"--1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(readDecimal(c.text, kSigned).isAllOf(c.text), c.whole);
    }
}

// A NUL ends no number early and is no digit: the text's length decides.
TEST(Decimal, StopsAtAnEmbeddedNul)
{
    constexpr std::string_view text("12\0" "3", 4);
    const Decimal read = readDecimal(text);
    EXPECT_EQ(read.magnitude, 12U);
    EXPECT_EQ(read.length, 2U);
    EXPECT_FALSE(read.isAllOf(text));
}
