/*
 * Checks month names in both directions: loosely written names give a zero-based month or nothing,
 * and the table's own names give back their index.
 */
#include "core/months.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

TEST(Months, ANameStandsForTheMonthItsFirstThreeLettersName)
{
    const struct {
        std::string_view name;
        // Case is ignored and "Mayday" gives 4, but a leading space or a two-letter name gives no
        // month.
        std::optional<int> month;
    } cases[] = {
        {"Jan", 0},  {"jan", 0},        {"JAN", 0},         {"Dec", 11}, {"December", 11},
        {"Sept", 8}, {"Mayday", 4},     {"Ju", std::nullopt}, {"", std::nullopt},
        {"Jux", std::nullopt},          {" Jan", std::nullopt}, {"1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.name << '"');
        EXPECT_EQ(monthOfName(c.name), c.month);
    }
}

TEST(Months, EveryWrittenNameReadsBackAsItsMonth)
{
    for (int m = 0; m < 12; ++m) {
        // The read-back alone would also accept longer names, since letters after the third are
        // ignored.
        EXPECT_EQ(kMonthNames[m].size(), 3U);
        EXPECT_EQ(monthOfName(kMonthNames[m]), m);
    }
}
