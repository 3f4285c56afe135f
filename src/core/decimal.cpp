#include "core/decimal.h"

Decimal readDecimal(std::string_view text, DecimalRules rules)
{
    Decimal read;
    std::size_t i = 0;
    if (rules.sign && i < text.size() && (text[i] == '+' || text[i] == '-')) read.negative = text[i++] == '-';
    const std::size_t first = i;
    for (; i < text.size() && i - first < rules.maxDigits && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Once beyond the limit the value stays there, so no digit count overflows it.
        if (read.overflow || digit > rules.limit || read.magnitude > (rules.limit - digit) / 10) {
            read.overflow = true;
            read.magnitude = rules.limit;
        } else {
            read.magnitude = read.magnitude * 10 + digit;
        }
    }
    read.digits = i - first;
    if (read.digits == 0) return Decimal{};
    read.length = i;
    return read;
}
