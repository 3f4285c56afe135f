#pragma once
// The candidates of a srcset attribute ("small.png 1x, big.png 2x",
// "a.jpg 300w, b.jpg 600w"), split as browsers split them: a URL runs to the
// next blank, so a comma inside it is part of it, and commas at its end end
// the candidate; the descriptors after it run to the next comma outside
// parentheses. Each candidate's URL comes with its range, so that the value
// can be written again with other URLs and every descriptor as it was.
// The value is read after its character references are decoded.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct SrcsetCandidate {
    // The URL, value[urlStart, urlEnd), never empty.
    std::size_t urlStart = 0;
    std::size_t urlEnd = 0;
    // Its descriptors ("2x", "300w", anything a page wrote), without the
    // blanks around them, a view into the value read; empty when there are
    // none.
    std::string_view descriptors;

    std::string_view url(std::string_view value) const { return value.substr(urlStart, urlEnd - urlStart); }
};

// The candidates of value in order; empty ones (",,", blanks) are skipped.
std::vector<SrcsetCandidate> parseSrcset(std::string_view value);

// value with each candidate's URL replaced by the URL of the same index in
// urls (there are as many; an empty one leaves its URL as it was), every
// other byte kept. A blank in a URL, or a
// comma at its start or end, is written %-encoded so that the value splits
// into the same candidates again.
std::string replaceSrcsetUrls(std::string_view value, const std::vector<SrcsetCandidate>& candidates,
                              const std::vector<std::string>& urls);
