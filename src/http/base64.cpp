/*
 * Packs each three bytes of input into a 24-bit group and cuts it into four six-bit digits.
 */
#include "http/base64.h"

int base64Encode(std::string_view text, std::string& out)
{
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Cleared before text is read, so text must not view out's own content.
    out.clear();
    out.reserve((text.size() + 2) / 3 * 4);
    int digits = 0;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = text.size() - i < 3 ? text.size() - i : 3;
        // Without the unsigned cast, a byte above 0x7f could sign-extend over its neighbours'
        // bits.
        unsigned group = static_cast<unsigned char>(text[i]) << 16;
        if (n > 1) group |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (n > 2) group |= static_cast<unsigned char>(text[i + 2]);
        // n bytes carry 8n bits, which need n + 1 six-bit digits.
        for (std::size_t d = 0; d < 4; ++d) {
            if (d <= n) {
                // A lone "M" (0x4d) gives digits 19 and 16, so "TQ==" and a return of 2.
                out.push_back(kDigits[(group >> (18 - 6 * d)) & 0x3f]);
                ++digits;
            } else {
                out.push_back('=');
            }
        }
    }
    return digits;
}
