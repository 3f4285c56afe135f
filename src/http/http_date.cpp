/*
 * Converts between calendar time and HTTP date text, always in GMT. Reading first recognises the
 * layout by where the first white space falls, then blanks out all punctuation so that each layout
 * splits into the same seven fields, differing only in order. The layout must therefore be settled
 * before the punctuation goes. Fields are checked for being numbers but not for their range;
 * timegm normalises what is too large.
 */
#include "http/http_date.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/decimal.h"
#include "core/months.h"
#include "platform/ascii.h"

namespace {

// Dates are read from at most this many characters.
constexpr std::size_t kDateLimit = 51;

// Indexed by tm_wday, where 0 is Sunday.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

enum class Layout { Rfc1123, Asctime, Rfc850 };

// The seven fields of a date in their order, blank-separated.
struct DateWords {
    // Views into the text given to splitDate, which must outlive them.
    std::string_view word[7];
    int count = 0;
};

DateWords splitDate(std::string_view text)
{
    DateWords words;
    // Stops at seven words, so a trailing "GMT" is never looked at.
    for (std::string_view rest = text; words.count < 7;) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) break;
        const std::size_t end = std::min(rest.find(' '), rest.size());
        words.word[words.count++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    return words;
}

// Numbers are held at nine digits, so no text can overflow one.
bool dateNumber(std::string_view word, int* out)
{
    // 999999999 still fits an int of 32 bits, so the cast below is exact.
    if (word.size() > 9) return false;
    const Decimal read = readDecimal(word);
    if (!read.isAllOf(word)) return false;
    *out = static_cast<int>(read.magnitude);
    return true;
}

}  // namespace

std::string formatHttpDate(std::time_t t)
{
    struct tm gmt {};
    ::gmtime_r(&t, &gmt);
    // A date with a four-digit year takes 29 characters and its NUL.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[gmt.tm_wday % 7],
                  gmt.tm_mday, kMonthNames[gmt.tm_mon % 12].data(), gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
                  gmt.tm_sec);
    return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    while (!text.empty() && isAsciiWhite(text.front())) text.remove_prefix(1);
    std::string copy(text.substr(0, kDateLimit));
    copy.resize(std::strlen(copy.c_str()));  // a NUL ends the text

    // "Sun, 06" has its first blank at 4, "Sun Nov" at 3, and "Sunday, 06-Nov-94" at neither,
    // which leaves RFC 850.
    Layout layout = Layout::Rfc850;
    if (copy.size() > 4 && isAsciiWhite(copy[4]))
        layout = Layout::Rfc1123;
    else if (copy.size() > 3 && isAsciiWhite(copy[3]))
        layout = Layout::Asctime;
    for (std::size_t i = 1; i < copy.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(copy[i]);
        // Splits "08:49:37" and "06-Nov-94" into three words each.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) copy[i] = ' ';
    }

    // A date without all its fields cannot be trusted for any of them.
    const DateWords words = splitDate(copy);
    if (words.count != 7) return std::nullopt;
    const std::string_view* w = words.word;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    const bool asctime = layout == Layout::Asctime;
    // Asctime puts the month before the day and the year last: Sun Nov 6 08 49 37 1994. The other
    // two run Sun 06 Nov 1994 08 49 37.
    if (!dateNumber(asctime ? w[2] : w[1], &day) || !dateNumber(asctime ? w[6] : w[3], &year) ||
        !dateNumber(asctime ? w[3] : w[4], &hour) || !dateNumber(asctime ? w[4] : w[5], &minute) ||
        !dateNumber(asctime ? w[5] : w[6], &second))
        return std::nullopt;

    struct tm fields {};
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    fields.tm_mon = monthOfName(asctime ? w[1] : w[2]).value_or(12);  // unknown: rolls over into the next January
    // tm_year counts from 1900, so an RFC 850 year such as 94 goes in as it is, while 1994 becomes
    // 94.
    fields.tm_year = layout == Layout::Rfc850 ? year : year - 1900;
    fields.tm_isdst = 0;
    const std::time_t t = ::timegm(&fields);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}
