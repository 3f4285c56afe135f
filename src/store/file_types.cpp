#include "store/file_types.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/ascii.h"

namespace {

// No alternative of the table is longer than this; a longer suffix is in no row.
constexpr std::size_t kLongestSuffix = 24;

struct Alternative {
    std::string_view suffix;
    int row;
};

constexpr std::size_t alternativeCount()
{
    std::size_t count = 0;
    for (std::string_view row : FileTypeTable) count += static_cast<std::size_t>(std::count(row.begin(), row.end(), '|')) + 1;
    return count;
}

// Every alternative with its row, in the table's order, so that the first
// match is still the first row that has the suffix. Looked up for every link
// found, it is walked comparing lengths first instead of splitting the rows
// at each call.
constexpr auto kAlternatives = [] {
    std::array<Alternative, alternativeCount()> all{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < FileTypeTable.size(); ++row) {
        std::string_view rest = FileTypeTable[row];
        for (;;) {
            const std::size_t bar = rest.find('|');
            all[at++] = {rest.substr(0, bar), static_cast<int>(row)};
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
    }
    return all;
}();

// The suffix is lowered once and compared plainly: the table must be lower case.
static_assert(std::all_of(kAlternatives.begin(), kAlternatives.end(), [](const Alternative& a) {
    return a.suffix.size() <= kLongestSuffix &&
           std::none_of(a.suffix.begin(), a.suffix.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}));

}  // namespace

namespace {

// The row whose alternative is text ignoring case; -1 when none is.
int rowOf(std::string_view text)
{
    if (text.empty() || text.size() > kLongestSuffix) return -1;
    char lowered[kLongestSuffix];
    for (std::size_t i = 0; i < text.size(); ++i) lowered[i] = asciiLower(text[i]);
    const std::string_view key(lowered, text.size());
    for (const Alternative& a : kAlternatives)
        if (a.suffix == key) return a.row;
    return -1;
}

}  // namespace

int classifyFileType(std::string_view text)
{
    std::size_t start = text.size();
    while (start > 0 && text[start - 1] != '.' && text[start - 1] != '/') --start;
    if (start == 0) return -1;
    return rowOf(text.substr(start));
}

int classifyMediaType(std::string_view type)
{
    const std::size_t slash = type.find('/');
    if (slash == std::string_view::npos) return -1;
    if (const int whole = rowOf(type); whole >= 0) return whole;
    return rowOf(type.substr(slash + 1));
}
