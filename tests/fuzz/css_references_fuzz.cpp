// A stylesheet: the input after its first byte, which seeds the sizes of
// the pieces it is also read in (1 to 64 bytes each) and chooses the longest
// reference: the usual limit when its high bit is set, else 8 to 516 bytes.
//
// Properties: every reference lies within the text, after the one before
// it, and reads "url(...)" or a quoted string, with a URL that is neither
// empty, a fragment alone nor data:; under a lower limit the references are
// those of the usual one that fit in it; read in pieces, the text gives the
// same references, none of them in bytes the finder had already let go, and
// it holds no more than the limit; the text with every reference written
// again by cssReplacement gives the same URLs; and the text as a style
// attribute's value, encoded as a page holds it, gives the same URLs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/character_references.h"
#include "fuzz_check.h"
#include "parse/css_references.h"
#include "platform/ascii.h"

namespace {

bool sameReferences(const std::vector<CssReference>& a, const std::vector<CssReference>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].url != b[i].url || a[i].import != b[i].import ||
            a[i].function != b[i].function)
            return false;
    return true;
}

std::vector<std::string> urlsOf(const std::vector<CssReference>& references)
{
    std::vector<std::string> urls;
    for (const CssReference& r : references) urls.push_back(r.url);
    return urls;
}

void checkWhole(std::string_view input, std::string_view css, const std::vector<CssReference>& found)
{
    std::uint64_t after = 0;
    for (const CssReference& r : found) {
        FUZZ_CHECK(r.start >= after && r.start < r.end && r.end <= css.size());
        after = r.end;
        const std::string_view range = css.substr(r.start, r.end - r.start);
        if (r.function) {
            FUZZ_CHECK(startsWithIgnoringCase(range, "url(") && range.back() == ')');
        } else {
            FUZZ_CHECK(r.import && range.size() >= 2 && (range.front() == '"' || range.front() == '\'') &&
                       range.back() == range.front());
        }
        FUZZ_CHECK(!r.url.empty() && r.url.front() != '#' && !startsWithIgnoringCase(r.url, "data:"));
        FUZZ_CHECK(trimAsciiWhite(r.url).size() == r.url.size());
        FUZZ_CHECK(r.url.find('\0') == std::string::npos);
    }
}

void checkPieces(std::string_view input, std::string_view css, std::uint8_t seed, std::size_t limit,
                 const std::vector<CssReference>& whole)
{
    CssReferenceFinder finder(limit);
    std::vector<CssReference> all;
    std::vector<CssReference> found;
    std::uint64_t released = 0;
    std::uint32_t state = seed;
    for (std::size_t at = 0; at < css.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t size = 1 + (state >> 16) % 64;
        finder.feed(css.substr(at, size), found);
        at += std::min(size, css.size() - at);
        for (const CssReference& r : found) {
            FUZZ_CHECK(r.start >= released);
            all.push_back(r);
        }
        FUZZ_CHECK(finder.fed() == at);
        FUZZ_CHECK(finder.holdFrom() >= released && finder.holdFrom() <= at);
        FUZZ_CHECK(at - finder.holdFrom() <= limit);
        released = finder.holdFrom();
    }
    finder.finish();
    FUZZ_CHECK(finder.holdFrom() == finder.fed());
    FUZZ_CHECK(sameReferences(all, whole));
}

void checkRewritten(std::string_view input, std::string_view css, const std::vector<CssReference>& whole)
{
    std::string rewritten;
    std::size_t at = 0;
    for (const CssReference& r : whole) {
        rewritten.append(css.substr(at, r.start - at));
        rewritten += cssReplacement(r, r.url);
        at = r.end;
    }
    rewritten.append(css.substr(at));
    FUZZ_CHECK(urlsOf(findCssReferences(rewritten)) == urlsOf(whole));
}

void checkStyleAttribute(std::string_view input, std::string_view css, const std::vector<CssReference>& whole)
{
    const std::string value = encodeAttributeValue(css);
    const std::vector<CssReference> found = findStyleAttributeReferences(value);
    FUZZ_CHECK(urlsOf(found) == urlsOf(whole));
    std::uint64_t after = 0;
    for (const CssReference& r : found) {
        FUZZ_CHECK(r.start >= after && r.start < r.end && r.end <= value.size());
        after = r.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    if (input.empty()) return 0;
    const auto seed = static_cast<std::uint8_t>(input.front());
    const std::string_view css = input.substr(1);
    const std::size_t limit = (seed & 0x80) != 0 ? kCssReferenceLimit : 8 + (seed & 0x7F) * 4u;
    const std::vector<CssReference> whole = findCssReferences(css);
    checkWhole(input, css, whole);
    const std::vector<CssReference> limited = findCssReferences(css, limit);
    std::vector<CssReference> fitting;
    for (const CssReference& r : whole)
        if (r.end - r.start <= limit) fitting.push_back(r);
    FUZZ_CHECK(sameReferences(limited, fitting));
    checkPieces(input, css, seed, limit, limited);
    checkRewritten(input, css, whole);
    checkStyleAttribute(input, css, whole);
    return 0;
}
