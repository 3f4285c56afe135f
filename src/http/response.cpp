#include "http/response.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "console/keys.h"
#include "console/prompts.h"
#include "core/decimal.h"
#include "core/months.h"
#include "core/settings.h"
#include "core/whole_line.h"
#include "http/base64.h"
#include "http/connection.h"
#include "http/credentials.h"
#include "http/request.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "report/reports.h"

namespace {

// A header line is judged whole however long it is, up to this much; the
// rest of a longer line is read and dropped, never taken for a line.
constexpr std::size_t kHeaderLineLimit = 8192;
// A line this short (after its trailing white space) ends the header block.
constexpr std::size_t kHeaderEndLength = 3;
// Dates are read from at most this many characters.
constexpr std::size_t kDateLimit = 51;

constexpr std::string_view kChallenge = "www-authenticate: basic realm=";

ResponseFollowUp& followUp()
{
    static ResponseFollowUp installed;
    return installed;
}

// One header line, whole: the part beyond the limit is consumed and dropped.
std::string readHeaderLine(UrlRecord& record)
{
    std::string line;
    const auto readPiece = [&](std::string& piece, std::size_t limit) {
        return httpReadLine(record, piece, limit + 1, '\n', '\n');
    };
    readWholeLine(readPiece, kHeaderLineLimit, line, kHeaderLineLimit);
    // Trailing white space goes, but never the line's first character.
    std::size_t end = line.size();
    while (end > 1 && isAsciiWhite(line[end - 1])) --end;
    line.resize(end);
    return line;
}

// The text of line after its first n characters; empty when it is shorter.
std::string_view after(std::string_view line, std::size_t n) { return n < line.size() ? line.substr(n) : ""; }

// The status of a status line: "HTTP/", the version, blanks and three
// digits that end there. Anything else is no answer of a web server, and
// nothing of it is to be kept as a page.
bool readStatusLine(UrlRecord& record, std::string_view line)
{
    if (!startsWithIgnoringCase(line, "http/")) return false;
    std::size_t i = 0;
    while (i < line.size() && !isAsciiWhite(line[i])) ++i;
    while (i < line.size() && isAsciiWhite(line[i])) ++i;
    const Decimal status = readDecimal(line.substr(i));
    i += status.length;
    if (status.digits != 3 || (i < line.size() && !isAsciiWhite(line[i]))) return false;
    record.Status = static_cast<int>(status.magnitude);
    return true;
}

void readContentLength(UrlRecord& record, std::string_view value)
{
    value = trimAsciiWhite(value);
    // A length is not believed once its digits could not take one more
    // without overflow.
    constexpr std::uint64_t kBelievable = (std::numeric_limits<std::int64_t>::max() - 9) / 10 * 10 + 9;
    const Decimal length = readDecimal(value, {.limit = kBelievable});
    if (length.overflow) return;
    if (length.digits > 0) record.ContentLength = static_cast<std::int64_t>(length.magnitude);
}

std::string serverAndPort(const UrlRecord& record)
{
    return record.Server.str() + ":" + std::to_string(record.Port);
}

// A Basic challenge for realm: credentials come from the store the first
// time, a refused answer is asked again, and a declined one ends with 999.
void answerChallenge(UrlRecord& record, std::string_view realm)
{
    record.Flags |= kChallenged;
    if (record.Credentials == nullptr) {
        record.Credentials = credentialsFor(realm, record);
    } else if (*record.Credentials == kDeclinedCredentials) {
        record.Status = kStatusDeclined;
    } else {
        record.Credentials = nullptr;
    }
    if (record.Credentials == nullptr) {
        Text<256> answer;
        askCredentials(realm, serverAndPort(record), answer);
        std::string encoded;
        base64Encode(answer, encoded);
        // Stored whole: a cut form would be refused, and asked for again.
        record.Credentials = storeCredentials(realm, record, encoded);
    }
}

void redirect(UrlRecord& record, std::string_view line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;  // no start for the location
    const std::string_view location = trimAsciiWhite(line.substr(blank + 1));
    if (followUp().redirect) followUp().redirect(record, location);
}

}  // namespace

int httpResponse(UrlRecord& record, ExchangeMode mode)
{
    const bool document = mode != ExchangeMode::Lookup;
    record.Status = kStatusNoResponse;
    record.Content.clear();
    record.ContentLength = -1;
    record.Flags &= static_cast<std::uint8_t>(~kChallenged);

    bool firstLine = true;
    bool locationSeen = false;
    while (true) {
        handleKeyCommand();
        const std::string line = readHeaderLine(record);
        if (firstLine) {
            firstLine = false;
            record.Answer.statusLine = readStatusLine(record, line);
        } else if (startsWithIgnoringCase(line, "content-type:")) {
            record.Content = after(line, 14);
        } else if (startsWithIgnoringCase(line, "server:") && settings.server_file && record.newServer()) {
            // As far as a NUL byte, which a log line cannot hold.
            writeLogLine(LogFile::Server, record.Server.str() + "  " + line.c_str() + "\n");
            record.Flags &= static_cast<std::uint8_t>(~kNewServer);
        } else if (startsWithIgnoringCase(line, kChallenge)) {
            if (document) answerChallenge(record, after(line, kChallenge.size()));
        } else if (startsWithIgnoringCase(line, "Last-modified:")) {
            record.Time = parseHttpDate(after(line, 14));
        } else if (startsWithIgnoringCase(line, "Location:")) {
            // One answer moves a document to one place: a server that names
            // thousands must not make the crawl fetch them all.
            if (document && record.Status == 302 && record.OldPath != "/robots.txt" && !locationSeen)
                redirect(record, line);
            locationSeen = true;
        } else if (startsWithIgnoringCase(line, "content-length:")) {
            readContentLength(record, after(line, 15));
        }
        if (line.size() <= kHeaderEndLength) break;
    }

    if (settings.server_file && record.newServer()) {
        writeLogLine(LogFile::Server, record.Server.str() + "  no information provided\n");
        record.Flags &= static_cast<std::uint8_t>(~kNewServer);
    }
    if (record.Status == 200 && record.Length == -1) record.Length = std::numeric_limits<std::int32_t>::max();
    if (document && (record.Status == 200 || record.Status == 304) && !record.OldPath.view().ends_with('/') &&
        followUp().settled)
        followUp().settled(record);
    return record.Status;
}

bool lastResponseChallenged(const UrlRecord& record) { return (record.Flags & kChallenged) != 0; }

std::time_t parseHttpDate(std::string_view text)
{
    while (!text.empty() && isAsciiWhite(text.front())) text.remove_prefix(1);
    std::string copy(text.substr(0, kDateLimit));
    copy.resize(std::strlen(copy.c_str()));  // a NUL ends the text

    enum class Layout { Rfc1123, Asctime, Rfc850 };
    Layout layout = Layout::Rfc850;
    if (copy.size() > 4 && isAsciiWhite(copy[4]))
        layout = Layout::Rfc1123;
    else if (copy.size() > 3 && isAsciiWhite(copy[3]))
        layout = Layout::Asctime;
    for (std::size_t i = 1; i < copy.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(copy[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) copy[i] = ' ';
    }

    // The fields in their order, blank-separated; numbers are held at a
    // bound, so no text can overflow one.
    std::string_view words[7];
    int read = 0;
    for (std::string_view rest = copy; read < 7;) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) break;
        const std::size_t end = std::min(rest.find(' '), rest.size());
        words[read++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    // A date without all its fields cannot be trusted for any of them.
    if (read != 7) return platform::now();
    auto number = [](std::string_view word, int* out) {
        if (word.size() > 9) return false;
        const Decimal read = readDecimal(word);
        if (!read.isAllOf(word)) return false;
        *out = static_cast<int>(read.magnitude);
        return true;
    };
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    const bool asctime = layout == Layout::Asctime;
    const std::string_view month = asctime ? words[1] : words[2];
    if (!number(asctime ? words[2] : words[1], &day) || !number(asctime ? words[6] : words[3], &year) ||
        !number(asctime ? words[3] : words[4], &hour) || !number(asctime ? words[4] : words[5], &minute) ||
        !number(asctime ? words[5] : words[6], &second))
        return platform::now();

    const int monthIndex = monthOfName(month).value_or(12);  // unknown: rolls over into the next January

    struct tm fields {};
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    fields.tm_mon = monthIndex;
    fields.tm_year = layout == Layout::Rfc850 ? year : year - 1900;
    fields.tm_isdst = 0;
    const std::time_t t = ::timegm(&fields);
    return t == static_cast<std::time_t>(-1) ? platform::now() : t;
}

ResponseFollowUp setResponseFollowUp(ResponseFollowUp installed)
{
    return std::exchange(followUp(), std::move(installed));
}
