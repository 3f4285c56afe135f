/*
 * Turns the text of response header lines into values to act on, with no I/O and no state kept
 * between calls. Lines are expected trimmed, since the end of the block is judged by length. The
 * status line yields the status and the default for persistence; later lines are matched by field
 * name and their values returned as views, valid only as long as the line's text. What they say of
 * the connection comes back in as ConnectionTerms, from which the body framing is chosen first and
 * then, with that framing, whether the connection can be reused.
 */
#include "http/header_block.h"

#include <limits>

#include "core/decimal.h"
#include "platform/ascii.h"

namespace {

// A line this short (after its trailing white space) ends the header block.
constexpr std::size_t kHeaderEndLength = 3;

// Matched as one prefix, single blanks included, so a challenge of another scheme or spacing falls
// through to Other.
constexpr std::string_view kChallenge = "www-authenticate: basic realm=";

// The text of line after its first n characters; empty when it is shorter.
std::string_view after(std::string_view line, std::size_t n) { return n < line.size() ? line.substr(n) : ""; }

std::optional<std::string_view> locationOf(std::string_view line)
{
    // Only a space counts here, not a tab. For "Location: /x" the blank is at 9 and the place
    // starts at 10; further blanks are trimmed off.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;  // no start for the location
    return trimAsciiWhite(line.substr(blank + 1));
}

}  // namespace

std::string_view trimHeaderLine(std::string_view line)
{
    // Stopping at 1 keeps one character even of a blank line: "\r\n" comes back as "\r", which
    // endsHeaderBlock accepts by its length.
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
    // In "HTTP/1.1 200 OK" the version ends at 8, the digits start at 9, and i lands on 12, the
    // blank after them.
    const Decimal status = readDecimal(line.substr(i));
    i += status.length;
    // The character after the digits is checked too, so "200OK" and "2000" are both refused while
    // a line ending right after "200" passes.
    if (status.digits != 3 || (i < line.size() && !isAsciiWhite(line[i]))) return std::nullopt;
    return static_cast<int>(status.magnitude);
}

HeaderLine parseHeaderLine(std::string_view line)
{
    // The name with its colon is 13 characters; 14 drops the blank as well. The other offsets
    // below equal the name's length, so those values may still begin with blanks, which
    // parseContentLength and namesToken trim.
    if (startsWithIgnoringCase(line, "content-type:")) return {HeaderField::ContentType, after(line, 14), {}};
    if (startsWithIgnoringCase(line, "server:")) return {HeaderField::Server, line.substr(0, line.find('\0')), {}};
    if (startsWithIgnoringCase(line, kChallenge))
        return {HeaderField::Challenge, after(line, kChallenge.size()), {}};
    if (startsWithIgnoringCase(line, "Last-modified:")) return {HeaderField::LastModified, after(line, 14), {}};
    if (startsWithIgnoringCase(line, "Location:")) return {HeaderField::Location, after(line, 9), locationOf(line)};
    if (startsWithIgnoringCase(line, "content-length:"))
        return {HeaderField::ContentLength, after(line, 15), {}};
    if (startsWithIgnoringCase(line, "transfer-encoding:"))
        return {HeaderField::TransferEncoding, after(line, 18), {}};
    if (startsWithIgnoringCase(line, "connection:")) return {HeaderField::Connection, after(line, 11), {}};
    return {};
}

std::optional<std::int64_t> parseContentLength(std::string_view value)
{
    value = trimAsciiWhite(value);
    // A length is not believed once its digits could not take one more
    // without overflow.
    constexpr std::uint64_t kBelievable = (std::numeric_limits<std::int64_t>::max() - 9) / 10 * 10 + 9;
    // The limit works out to 9223372036854775799, just under the largest signed 64-bit value, so
    // the cast below cannot change the number. Text after the digits is ignored.
    const Decimal length = readDecimal(value, {.limit = kBelievable});
    if (length.overflow || length.digits == 0) return std::nullopt;
    return static_cast<std::int64_t>(length.magnitude);
}

bool statusLineKeepsAlive(std::string_view line)
{
    if (!startsWithIgnoringCase(line, "http/")) return false;
    const Decimal major = readDecimal(line.substr(5));
    if (major.digits == 0) return false;
    // Any major version above 1 keeps alive and 0 does not; only for 1 does the minor version
    // decide, so "HTTP/1.0" and a bare "HTTP/1" both give false.
    if (major.magnitude != 1) return major.magnitude > 1;
    const std::string_view rest = line.substr(5 + major.length);
    if (rest.empty() || rest.front() != '.') return false;
    const Decimal minor = readDecimal(rest.substr(1));
    return minor.digits > 0 && minor.magnitude >= 1;
}

bool namesToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (equalsIgnoringCase(trimAsciiWhite(value.substr(0, comma)), token)) return true;
        // Needed for the loop to end: npos + 1 wraps to 0, so remove_prefix would take nothing off
        // and the last item would be compared forever.
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

BodyFraming bodyFraming(const ConnectionTerms& terms, int status, bool headOnly)
{
    // Tested before the headers are consulted, because these answers carry no body even when they
    // announce a length, as an answer to HEAD may.
    if (headOnly || (status >= 100 && status <= 199) || status == 204 || status == 304) return BodyFraming::None;
    if (terms.chunked) return BodyFraming::Chunked;
    // A length beside another coding is not used to find the end; -1 stands for no usable length.
    if (terms.otherCoding || terms.contentLength < 0) return BodyFraming::UntilClose;
    return BodyFraming::Length;
}

bool connectionReusable(const ConnectionTerms& terms, BodyFraming framing, int status)
{
    // The 1xx test has to stand by itself, since such an answer has framing None and could
    // otherwise pass the checks below.
    if (framing == BodyFraming::UntilClose || (status >= 100 && status <= 199)) return false;
    // A length beside a chunked body, or one that cannot be read, leaves
    // where the next answer begins in doubt.
    if (terms.lengthSeen && (terms.chunked || terms.contentLength < 0) && framing != BodyFraming::None) return false;
    // Close wins over keep-alive when both were said, and over the default of HTTP/1.1.
    if (terms.saidClose) return false;
    return terms.keepsAlive || terms.saidKeepAlive;
}

std::string_view reasonPhrase(int status)
{
    struct Phrase {
        int status;
        std::string_view text;
    };
    static constexpr Phrase kPhrases[] = {
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {511, "Network Authentication Required"},
    };
    // Exact codes come first, the ranges only afterwards: 404 gives "Not Found", 418 is not in the
    // table and gives "Client Error".
    for (const Phrase& p : kPhrases)
        if (p.status == status) return p.text;
    if (status >= 400 && status < 500) return "Client Error";
    if (status >= 500 && status < 600) return "Server Error";
    return "Error";
}
