#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(Text, EveryWriteStaysInsideTheField)
{
    Text<5> t("abcdefgh");
    EXPECT_EQ(t, "abcd");
    t = std::string_view("xy\0zz", 5);  // a byte field ends at its first NUL
    EXPECT_EQ(t, "xy");
    // With room for four characters, "123" loses its 3 and "45" adds nothing.
    t.append("123").append("45");
    EXPECT_EQ(t, "xy12");
    t.push_back('!');
    EXPECT_EQ(t.size(), Text<5>::capacity);
}

TEST(Text, AssigningAPartOfItselfKeepsThatPart)
{
    Text<64> t("http://host.example/a/long/enough/path");
    t = t.view().substr(7, 12);
    EXPECT_EQ(t, "host.example");
    t = t.view();
    EXPECT_EQ(t, "host.example");
}
