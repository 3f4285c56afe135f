// The lines of a response's header block, cut as the response reader cuts
// them: each line judged whole up to the line limit, trailing white space
// trimmed, the status line first, the block ended by a short line.
//
// Properties: every value is a view into its line; a status is three digits
// and reads back from a status line written for it; a field's name is read
// in any letter case; a Content-Length reads back from its decimal form; a
// location has no white space around it; a Last-Modified date that is read
// writes and reads back as the same time.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/header_block.h"
#include "http/http_date.h"
#include "platform/ascii.h"

namespace {

// Years 1 to 9999: the dates whose written form has four digits.
constexpr std::int64_t kFirstDate = -62135596800;
constexpr std::int64_t kLastDate = 253402300799;

void checkStatusLine(std::string_view input)
{
    const std::optional<int> status = parseStatusLine(input);
    if (!status) return;
    FUZZ_CHECK(*status >= 0 && *status <= 999);
    FUZZ_CHECK(startsWithIgnoringCase(input, "http/"));
    char written[16];
    std::snprintf(written, sizeof written, "HTTP/1.0 %03d", *status);
    FUZZ_CHECK(parseStatusLine(written) == status);
}

void checkDate(std::string_view input, std::string_view value)
{
    const std::optional<std::time_t> time = parseHttpDate(value);
    if (!time || *time < kFirstDate || *time > kLastDate) return;
    FUZZ_CHECK(parseHttpDate(formatHttpDate(*time)) == time);
}

void checkHeaderLine(std::string_view input)
{
    const HeaderLine header = parseHeaderLine(input);
    FUZZ_CHECK(fuzz::within(header.value, input));
    std::string upper(input);
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    FUZZ_CHECK(parseHeaderLine(upper).field == header.field);
    switch (header.field) {
    case HeaderField::Other:
        FUZZ_CHECK(header.value.empty());
        break;
    case HeaderField::Server:
        FUZZ_CHECK(input.starts_with(header.value) && header.value.find('\0') == std::string_view::npos);
        break;
    case HeaderField::Location:
        if (header.location) {
            FUZZ_CHECK(fuzz::within(*header.location, input));
            FUZZ_CHECK(header.location->empty() || (!isAsciiWhite(header.location->front()) &&
                                                    !isAsciiWhite(header.location->back())));
        } else {
            FUZZ_CHECK(input.find(' ') == std::string_view::npos);
        }
        break;
    case HeaderField::ContentLength:
        if (const std::optional<std::int64_t> length = parseContentLength(header.value)) {
            FUZZ_CHECK(*length >= 0);
            FUZZ_CHECK(parseContentLength(std::to_string(*length)) == length);
        }
        break;
    case HeaderField::LastModified:
        checkDate(input, header.value);
        break;
    case HeaderField::ContentType:
    case HeaderField::Challenge:
    case HeaderField::TransferEncoding:
    case HeaderField::Connection:
        FUZZ_CHECK(input.ends_with(header.value));
        break;
    }
}

// input is the whole block, the line a view into it.
void checkTrimmed(std::string_view input, std::string_view raw, std::string_view line)
{
    FUZZ_CHECK(raw.starts_with(line));
    FUZZ_CHECK(line.size() >= (raw.empty() ? 0u : 1u));
    FUZZ_CHECK(line.size() <= 1 || !isAsciiWhite(line.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view block(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    bool first = true;
    for (std::string_view rest = block; !rest.empty() || first;) {
        // A line up to its line feed, at most the limit; the rest of a
        // longer one is dropped.
        const std::size_t feed = rest.find('\n');
        const std::size_t end = feed == std::string_view::npos ? rest.size() : feed + 1;
        const std::string_view raw = rest.substr(0, std::min(end, kHeaderLineLimit));
        rest.remove_prefix(end);
        const std::string_view line = trimHeaderLine(raw);
        checkTrimmed(block, raw, line);
        if (first)
            checkStatusLine(line);
        else
            checkHeaderLine(line);
        first = false;
        if (endsHeaderBlock(line)) break;
    }
    return 0;
}
