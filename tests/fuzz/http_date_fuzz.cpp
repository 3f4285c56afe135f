// HTTP dates read from any text, and any time written and read back.
//
// Properties: a date that is read, written in the program's layout, reads
// back as the same time; and the time that the input's first eight bytes
// name (held to years 1 to 9999) reads back from the program's layout, from
// asctime's, and, within 1900 to 1999, from RFC 850's two-digit years.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/http_date.h"

namespace {

constexpr std::int64_t kFirstDate = -62135596800;  // Mon, 01 Jan 0001 00:00:00 GMT
constexpr std::int64_t kLastDate = 253402300799;   // Fri, 31 Dec 9999 23:59:59 GMT

// A time written by strftime in the C locale (English names).
std::string written(std::time_t t, const char* layout)
{
    struct tm gmt {};
    ::gmtime_r(&t, &gmt);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, layout, &gmt);
    return std::string(text, n);
}

void checkTime(std::string_view input, std::time_t t)
{
    // The one second that timegm cannot tell from a failure is never read.
    if (t == -1) return;
    FUZZ_CHECK(parseHttpDate(formatHttpDate(t)) == t);
    FUZZ_CHECK(formatHttpDate(t).size() == 29);
    FUZZ_CHECK(parseHttpDate(written(t, "%a %b %e %H:%M:%S %Y")) == t);
    struct tm gmt {};
    ::gmtime_r(&t, &gmt);
    if (gmt.tm_year >= 0 && gmt.tm_year <= 99)
        FUZZ_CHECK(parseHttpDate(written(t, "%A, %d-%b-%y %H:%M:%S GMT")) == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    const std::optional<std::time_t> parsed = parseHttpDate(input);
    if (parsed && *parsed >= kFirstDate && *parsed <= kLastDate) checkTime(input, *parsed);

    if (input.size() >= sizeof(std::int64_t)) {
        std::int64_t raw = 0;
        std::memcpy(&raw, input.data(), sizeof raw);
        const std::uint64_t span = static_cast<std::uint64_t>(kLastDate - kFirstDate) + 1;
        const std::int64_t t = kFirstDate + static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % span);
        checkTime(input, static_cast<std::time_t>(t));
    }
    return 0;
}
