#include "parse/srcset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each candidate as its URL and descriptors.
Pairs read(std::string_view value)
{
    Pairs out;
    for (const SrcsetCandidate& c : parseSrcset(value)) out.emplace_back(c.url(value), c.descriptors);
    return out;
}

}  // namespace

TEST(Srcset, SplitsCandidatesAsBrowsersDo)
{
    const std::pair<std::string_view, Pairs> cases[] = {
        {"a.png", {{"a.png", ""}}},
        {"small.png 1x, big.png 2x", {{"small.png", "1x"}, {"big.png", "2x"}}},
        {"a.jpg 300w,b.jpg 600w", {{"a.jpg", "300w"}, {"b.jpg", "600w"}}},
        {"  a.jpg   480w   100h  ,\n\tb.jpg", {{"a.jpg", "480w   100h"}, {"b.jpg", ""}}},
        // A comma inside a URL is part of it; commas at its end end the candidate.
        {"data:image/png;base64,iVBOR 1x, x.png 2x", {{"data:image/png;base64,iVBOR", "1x"}, {"x.png", "2x"}}},
        {"/img?w=1,2 1x", {{"/img?w=1,2", "1x"}}},
        {"a.png,b.png 2x", {{"a.png,b.png", "2x"}}},
        {"a.png, b.png 2x", {{"a.png", ""}, {"b.png", "2x"}}},
        {"a.png,,, b.png", {{"a.png", ""}, {"b.png", ""}}},
        // Empty candidates are skipped.
        {"", {}},
        {" , ,, ", {}},
        {", a.png 1x,, , b.png 2x ,", {{"a.png", "1x"}, {"b.png", "2x"}}},
        // Descriptors are kept as written, a comma in parentheses included.
        {"a.png 1x (low, fast), b.png", {{"a.png", "1x (low, fast)"}, {"b.png", ""}}},
        {"a.png foo(,", {{"a.png", "foo(,"}}},
        {"a.png 1.5x", {{"a.png", "1.5x"}}},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(read(value), expected) << value;
}

TEST(Srcset, ReplacedUrlsKeepTheDescriptorsAndEveryOtherByte)
{
    const std::string value = " small.png 1x,\n big.png  2x , ,last.png,";
    const std::vector<SrcsetCandidate> candidates = parseSrcset(value);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(replaceSrcsetUrls(value, candidates, {"../s.png", "", "l.png"}),
              " ../s.png 1x,\n big.png  2x , ,l.png,");
    // What would split the value otherwise is %-encoded.
    const std::string written = replaceSrcsetUrls(value, candidates, {"a b.png", ",c,d,", "e\tf"});
    EXPECT_EQ(written, " a%20b.png 1x,\n %2Cc,d%2C  2x , ,e%09f,");
    EXPECT_EQ(read(written), (Pairs{{"a%20b.png", "1x"}, {"%2Cc,d%2C", "2x"}, {"e%09f", ""}}));
}
