// A srcset value: the input after its first byte, which seeds the URLs
// written in place of its candidates' (some with blanks and commas).
//
// Properties: candidates lie within the value in order, each URL neither
// empty nor holding a blank nor starting or ending with a comma, its
// descriptors after it without blanks around them; written again with its
// own URLs the value is the same; written with other URLs it splits into as
// many candidates with the same descriptors, whose URLs read back as those
// written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "parse/srcset.h"

namespace {

constexpr bool isHtmlWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// URLs to write in, among them what would split a value if written as is.
constexpr std::string_view kUrls[] = {
    "a.png", "../img/b c.png", ",lead.png", "trail.png,", "mid,comma.png", "tab\there", ",", "x", "line\nfeed",
};

// The %-encoded bytes a URL was written with, decoded.
std::string unescaped(std::string_view url)
{
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            const std::string_view code = url.substr(i + 1, 2);
            const char c = code == "20" ? ' ' : code == "09" ? '\t' : code == "0A" ? '\n' : code == "0C" ? '\f'
                         : code == "0D" ? '\r' : code == "2C" ? ',' : 0;
            if (c != 0) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += url[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    if (input.empty()) return 0;
    const auto seed = static_cast<std::uint8_t>(input.front());
    const std::string_view value = input.substr(1);
    const std::vector<SrcsetCandidate> candidates = parseSrcset(value);

    std::size_t after = 0;
    std::vector<std::string> same;
    for (const SrcsetCandidate& c : candidates) {
        FUZZ_CHECK(c.urlStart >= after && c.urlStart < c.urlEnd && c.urlEnd <= value.size());
        const std::string_view url = c.url(value);
        for (const char b : url) FUZZ_CHECK(!isHtmlWhite(b));
        FUZZ_CHECK(url.front() != ',' && url.back() != ',');
        FUZZ_CHECK(fuzz::within(c.descriptors, value));
        if (!c.descriptors.empty()) {
            FUZZ_CHECK(static_cast<std::size_t>(c.descriptors.data() - value.data()) > c.urlEnd);
            FUZZ_CHECK(!isHtmlWhite(c.descriptors.front()) && !isHtmlWhite(c.descriptors.back()));
            after = static_cast<std::size_t>(c.descriptors.data() - value.data()) + c.descriptors.size();
        } else {
            after = c.urlEnd;
        }
        same.emplace_back(url);
    }
    FUZZ_CHECK(replaceSrcsetUrls(value, candidates, same) == value);

    std::vector<std::string> others;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        others.emplace_back(kUrls[(seed + i * 7) % std::size(kUrls)]);
    const std::string written = replaceSrcsetUrls(value, candidates, others);
    const std::vector<SrcsetCandidate> again = parseSrcset(written);
    FUZZ_CHECK(again.size() == candidates.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        FUZZ_CHECK(again[i].descriptors == candidates[i].descriptors);
        FUZZ_CHECK(unescaped(again[i].url(written)) == others[i]);
    }
    return 0;
}
