/*
 * Checks a header value in one pass: blanks are trimmed, the scheme word is matched, and the rest
 * is decoded from Base64 and compared with the expected text. Decoding finishes before the
 * comparison starts, so malformed text is refused without being compared. Nothing is kept between
 * calls.
 */
#include "basic_auth.h"

namespace serve {

namespace {

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool sameSecret(std::string_view given, std::string_view expected)
{
    // A wrong length is only noted here. The loop still covers all of expected, reading a zero
    // byte wherever given is too short.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return difference == 0;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text)
{
    std::size_t padding = 0;
    while (padding < 2 && !text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    // One leftover character holds 6 bits, too few for a byte. Padding, once present, must
    // complete a group of four: "YQ" and "YQ==" pass, "YQ=" does not.
    if (text.size() % 4 == 1 || (padding > 0 && (text.size() + padding) % 4 != 0)) return std::nullopt;
    std::string out;
    unsigned bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = sextet(c);
        if (value < 0) return std::nullopt;
        // Old bits may shift out at the top, as only the lowest held bits still matter. "YQ" gives
        // 24 and 16, so 1552 with 12 bits held; shifted right by 4 that is 97, "a".
        bits = (bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xffu));
        }
    }
    return out;
}

bool carriesCredentials(std::string_view authorization, std::string_view credentials)
{
    authorization = trimBlanks(authorization);
    constexpr std::string_view kScheme = "basic";
    // Something must follow the scheme, which also keeps the index of the separator test in range.
    if (authorization.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if ((authorization[i] | 0x20) != kScheme[i]) return false;
    if (authorization[kScheme.size()] != ' ' && authorization[kScheme.size()] != '\t') return false;
    const std::optional<std::string> decoded = decodeBase64(trimBlanks(authorization.substr(kScheme.size())));
    return decoded && sameSecret(*decoded, credentials);
}

}  // namespace serve
