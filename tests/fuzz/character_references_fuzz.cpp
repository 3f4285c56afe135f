// An attribute value as a page holds it: the whole input.
//
// Properties: a value without "&" decodes as itself; each decoded byte maps
// to an offset of the value, in order, and one that came from no reference
// is the value's byte there; a value of ASCII decodes to valid UTF-8 (no
// surrogate, nothing past U+10FFFF); any text encoded for either quote holds
// no markup byte nor that quote, and decodes back to itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/character_references.h"
#include "fuzz_check.h"

namespace {

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Well-formed UTF-8: shortest forms, no surrogate, nothing past U+10FFFF.
bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size() || lead > 0xF4) return false;
        std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

void checkDecoded(std::string_view input)
{
    std::vector<std::size_t> origin;
    const std::string decoded = decodeAttributeValue(input, origin);
    FUZZ_CHECK(decoded == decodeAttributeValue(input));
    FUZZ_CHECK(origin.size() == decoded.size() + 1 && origin.back() == input.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        FUZZ_CHECK(origin[i] <= origin[i + 1] && origin[i] < input.size());
        if (input[origin[i]] != '&') FUZZ_CHECK(decoded[i] == input[origin[i]]);
    }
    if (input.find('&') == std::string_view::npos) FUZZ_CHECK(decoded == input);
    if (isAscii(input)) FUZZ_CHECK(isValidUtf8(decoded));
    // Decoding never grows a value: the shortest reference to a character
    // of n UTF-8 bytes ("&#0" for U+FFFD, "&not" for U+00AC) is no shorter.
    FUZZ_CHECK(decoded.size() <= input.size());
}

void checkEncoded(std::string_view input, char quote)
{
    const std::string encoded = encodeAttributeValue(input, quote);
    FUZZ_CHECK(encoded.find_first_of(std::string{'<', '>', quote}) == std::string::npos);
    FUZZ_CHECK(decodeAttributeValue(encoded) == input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    checkDecoded(input);
    checkEncoded(input, '"');
    checkEncoded(input, '\'');
    return 0;
}
