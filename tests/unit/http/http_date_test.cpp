// HTTP dates written and read back, without a clock.

#include "http/http_date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

namespace {

TEST(HttpDate, WrittenDatesReadBackAsTheSameTime)
{
    struct Case {
        // Needs a 64-bit time_t, since the dates in 1900 and 9999 both lie outside the signed
        // 32-bit range.
        std::time_t time;
        const char* text;
    };
    const Case cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {-2208988800, "Mon, 01 Jan 1900 00:00:00 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatHttpDate(c.time), c.text);
        EXPECT_EQ(parseHttpDate(c.text), c.time) << c.text;
    }
}

// A missing or non-numeric seconds field and an overlong day each spoil the whole date. The 1969
// row is well formed, but its time is -1; other times before 1970, such as 1900 above, are read.
TEST(HttpDate, DatesThatCannotBeReadGiveNothing)
{
    for (const char* text : {"", "yesterday", "Sun, 06 Nov 1994 08:49 GMT", "Sun, 06 Nov 1994 08:49:xx GMT",
                             "Sun, 1234567890 Nov 1994 08:49:37 GMT",
                             // The second before 1970 is what timegm says on failure.
                             "Wed, 31 Dec 1969 23:59:59 GMT"}) {
        EXPECT_EQ(parseHttpDate(text), std::nullopt) << text;
    }
}

TEST(HttpDate, OnlyTheFirstFiftyOneCharactersAsFarAsANulAreRead)
{
    // The date takes 29 characters, so 30 blanks put the "x" at the 60th, where it is not seen.
    // With the blanks inside, the time starts after 46 characters and only "08:49" fits.
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    EXPECT_EQ(parseHttpDate(date + std::string(30, ' ') + "x"), 784111777);
    // Padding inside the date pushes its last field past the limit.
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994" + std::string(30, ' ') + "08:49:37 GMT"), std::nullopt);
    // The explicit length keeps the NUL in the string. What precedes it is enough without "GMT",
    // but not without the year.
    EXPECT_EQ(parseHttpDate(std::string("Sun, 06 Nov 1994 08:49:37\0 GMT", 30)), 784111777);
    EXPECT_EQ(parseHttpDate(std::string("Sun, 06 Nov\0 1994 08:49:37 GMT", 30)), std::nullopt);
}

}  // namespace
