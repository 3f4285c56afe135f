#include "store/file_types.h"

#include "platform/ascii.h"

int classifyFileType(std::string_view text)
{
    const std::size_t separator = text.find_last_of("./");
    if (separator == std::string_view::npos) return -1;
    const std::string_view suffix = text.substr(separator + 1);
    if (suffix.empty()) return -1;
    for (std::size_t row = 0; row < FileTypeTable.size(); ++row) {
        std::string_view alternatives = FileTypeTable[row];
        while (true) {
            const std::size_t bar = alternatives.find('|');
            if (equalsIgnoringCase(alternatives.substr(0, bar), suffix)) return static_cast<int>(row);
            if (bar == std::string_view::npos) break;
            alternatives.remove_prefix(bar + 1);
        }
    }
    return -1;
}
