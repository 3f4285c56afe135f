#include "http/header_block.h"

#include <limits>

#include "core/decimal.h"
#include "platform/ascii.h"

namespace {

// A line this short (after its trailing white space) ends the header block.
constexpr std::size_t kHeaderEndLength = 3;

constexpr std::string_view kChallenge = "www-authenticate: basic realm=";

// The text of line after its first n characters; empty when it is shorter.
std::string_view after(std::string_view line, std::size_t n) { return n < line.size() ? line.substr(n) : ""; }

std::optional<std::string_view> locationOf(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;  // no start for the location
    return trimAsciiWhite(line.substr(blank + 1));
}

}  // namespace

std::string_view trimHeaderLine(std::string_view line)
{
    std::size_t end = line.size();
    while (end > 1 && isAsciiWhite(line[end - 1])) --end;
    return line.substr(0, end);
}

bool endsHeaderBlock(std::string_view line) { return line.size() <= kHeaderEndLength; }

std::optional<int> parseStatusLine(std::string_view line)
{
    if (!startsWithIgnoringCase(line, "http/")) return std::nullopt;
    std::size_t i = 0;
    while (i < line.size() && !isAsciiWhite(line[i])) ++i;
    while (i < line.size() && isAsciiWhite(line[i])) ++i;
    const Decimal status = readDecimal(line.substr(i));
    i += status.length;
    if (status.digits != 3 || (i < line.size() && !isAsciiWhite(line[i]))) return std::nullopt;
    return static_cast<int>(status.magnitude);
}

HeaderLine parseHeaderLine(std::string_view line)
{
    if (startsWithIgnoringCase(line, "content-type:")) return {HeaderField::ContentType, after(line, 14), {}};
    if (startsWithIgnoringCase(line, "server:")) return {HeaderField::Server, line.substr(0, line.find('\0')), {}};
    if (startsWithIgnoringCase(line, kChallenge))
        return {HeaderField::Challenge, after(line, kChallenge.size()), {}};
    if (startsWithIgnoringCase(line, "Last-modified:")) return {HeaderField::LastModified, after(line, 14), {}};
    if (startsWithIgnoringCase(line, "Location:")) return {HeaderField::Location, after(line, 9), locationOf(line)};
    if (startsWithIgnoringCase(line, "content-length:"))
        return {HeaderField::ContentLength, after(line, 15), {}};
    return {};
}

std::optional<std::int64_t> parseContentLength(std::string_view value)
{
    value = trimAsciiWhite(value);
    // A length is not believed once its digits could not take one more
    // without overflow.
    constexpr std::uint64_t kBelievable = (std::numeric_limits<std::int64_t>::max() - 9) / 10 * 10 + 9;
    const Decimal length = readDecimal(value, {.limit = kBelievable});
    if (length.overflow || length.digits == 0) return std::nullopt;
    return static_cast<std::int64_t>(length.magnitude);
}
