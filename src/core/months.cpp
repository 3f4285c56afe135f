#include "core/months.h"

#include "platform/ascii.h"

std::optional<int> monthOfName(std::string_view name)
{
    if (name.size() < 3) return std::nullopt;
    for (int m = 0; m < 12; ++m)
        if (equalsIgnoringCase(name.substr(0, 3), kMonthNames[m])) return m;
    return std::nullopt;
}
