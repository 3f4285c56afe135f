/*
 * Judges a map by plain substring search: one pass follows the nesting of ordered lists, then the
 * count and place of the unordered list are checked, and the first fault met is returned.
 */
#include "support/map_form.h"

#include <cstddef>

namespace {

std::size_t count(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    // Resumes past each match, so matches never overlap; an empty what would be found at the same
    // place forever.
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

std::string mapFormFault(std::string_view map)
{
    constexpr std::string_view kOpen = "<ol>";
    constexpr std::string_view kClose = "</ol>";
    long depth = 0;
    for (std::size_t at = 0; at < map.size(); ++at) {
        if (map.substr(at, kOpen.size()) == kOpen) ++depth;
        // The depth drops only on a match, because && skips the decrement otherwise.
        if (map.substr(at, kClose.size()) == kClose && --depth < 0)
            return "a </ol> without its <ol> at byte " + std::to_string(at);
    }
    if (depth != 0) return std::to_string(depth) + " <ol> left open";
    const std::size_t lists = count(map, "<ul>");
    if (lists == 0) return count(map, "</ul>") == 0 ? std::string() : "a </ul> without its <ul>";
    if (lists != 1 || count(map, "</ul>") != 1) return "more than one <ul> or </ul>";
    if (!map.ends_with("</ul>\n")) return "it does not end with </ul>";
    return {};
}
