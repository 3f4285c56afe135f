#include "http_date.h"

#include <array>
#include <cstdio>
#include <vector>

namespace serve {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a date of the Gregorian calendar. Computed here
// rather than by timegm, which would read the time zone tables for nothing.
long long daysFromCivil(long long year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool leapYear(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(long long year, unsigned month)
{
    static constexpr std::array<unsigned, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kLengths[month - 1];
}

// The value of a run of 1 to maxDigits digits, nullopt for anything else.
std::optional<long long> number(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    long long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// 1 to 12 for an English month abbreviation in any letter case, 0 otherwise.
unsigned monthNumber(std::string_view word)
{
    if (word.size() != 3) return 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < 3; ++k)
            same = same && (word[k] | 0x20) == (kMonths[i][k] | 0x20);
        if (same) return static_cast<unsigned>(i + 1);
    }
    return 0;
}

bool isAlphabetic(std::string_view word)
{
    if (word.empty()) return false;
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// The words of a date: blanks, tabs, commas and dashes all separate, which
// makes the three layouts differ only in the order of their words.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '-'; };
    while (i < text.size()) {
        while (i < text.size() && separator(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !separator(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

struct ClockTime {
    long long hour, minute, second;
};

std::optional<ClockTime> clockTime(std::string_view text)
{
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    const auto h = number(text.substr(0, 2), 2);
    const auto m = number(text.substr(3, 2), 2);
    const auto s = number(text.substr(6, 2), 2);
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    return ClockTime{*h, *m, *s};
}

}  // namespace

std::string formatHttpDate(std::time_t when)
{
    std::tm t{};
    ::gmtime_r(&when, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[static_cast<std::size_t>(t.tm_wday)].data(),
                  t.tm_mday, kMonths[static_cast<std::size_t>(t.tm_mon)].data(), t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_sec);
    return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    const std::vector<std::string_view> w = words(text.substr(0, text.find(';')));
    // The weekday is not checked against the date: it adds nothing a client
    // could get wrong that matters here.
    std::size_t i = !w.empty() && isAlphabetic(w[0]) && monthNumber(w[0]) == 0 ? 1 : 0;
    if (w.size() < i + 4) return std::nullopt;

    std::optional<long long> day, year;
    std::optional<ClockTime> time;
    unsigned month = monthNumber(w[i]);
    if (month != 0) {
        // asctime: Nov  6 08:49:37 1994, and nothing after it.
        if (w.size() != i + 4) return std::nullopt;
        day = number(w[i + 1], 2);
        time = clockTime(w[i + 2]);
        year = w[i + 3].size() == 4 ? number(w[i + 3], 4) : std::nullopt;
    } else {
        // RFC 1123 (06 Nov 1994) or RFC 850 (06-Nov-94), then the time in GMT.
        if (w.size() != i + 5 || w[i + 4] != "GMT") return std::nullopt;
        day = number(w[i], 2);
        month = monthNumber(w[i + 1]);
        if (w[i + 2].size() == 2 || w[i + 2].size() == 4) year = number(w[i + 2], 4);
        // Two-digit years are the last century's from 70 on.
        if (year && w[i + 2].size() == 2) *year += *year >= 70 ? 1900 : 2000;
        time = clockTime(w[i + 3]);
    }
    if (!day || !year || !time || month == 0 || *day < 1 || *day > daysInMonth(*year, month)) return std::nullopt;
    const long long days = daysFromCivil(*year, month, static_cast<unsigned>(*day));
    return static_cast<std::time_t>(days * 86400 + time->hour * 3600 + time->minute * 60 + time->second);
}

}  // namespace serve
