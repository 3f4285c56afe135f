#pragma once
// The English month abbreviations that dates on the web are written with,
// whatever the locale: the one table for writing a month's name and for
// telling which month a name stands for.

#include <optional>
#include <string_view>

inline constexpr std::string_view kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The month (0 for January) whose abbreviation name begins with, letter case
// ignored ("March", "mar"); nothing for any other text.
std::optional<int> monthOfName(std::string_view name);
