#include "core/character_references.h"

#include <array>

namespace {

struct NamedReference {
    std::string_view name;
    std::uint32_t codePoint;
    bool legacy;  // may stand without its ";"
};

// The names that may stand without ";" are the markup characters and the
// Latin-1 ones, U+00A0 to U+00FF in order; the others need their ";".
constexpr std::string_view kLatin1Names[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
static_assert(std::size(kLatin1Names) == 0x100 - 0xA0);

constexpr NamedReference kNamed[] = {
    {"amp", '&', true},      {"AMP", '&', true},       {"lt", '<', true},       {"LT", '<', true},
    {"gt", '>', true},       {"GT", '>', true},        {"quot", '"', true},     {"QUOT", '"', true},
    {"COPY", 0xA9, true},    {"REG", 0xAE, true},      {"apos", '\'', false},   {"Tab", '\t', false},
    {"NewLine", '\n', false}, {"excl", '!', false},    {"num", '#', false},     {"dollar", '$', false},
    {"percnt", '%', false},  {"lpar", '(', false},     {"rpar", ')', false},    {"ast", '*', false},
    {"plus", '+', false},    {"comma", ',', false},    {"period", '.', false},  {"sol", '/', false},
    {"colon", ':', false},   {"semi", ';', false},     {"equals", '=', false},  {"quest", '?', false},
    {"commat", '@', false},  {"lsqb", '[', false},     {"bsol", '\\', false},   {"rsqb", ']', false},
    {"Hat", '^', false},     {"lowbar", '_', false},   {"grave", '`', false},   {"lcub", '{', false},
    {"verbar", '|', false},  {"rcub", '}', false},     {"euro", 0x20AC, false}, {"hellip", 0x2026, false},
    {"ndash", 0x2013, false}, {"mdash", 0x2014, false},
};

// Browsers read 0x80 to 0x9F in a numeric reference as windows-1252 does;
// a zero keeps the code point as it is.
constexpr std::array<std::uint16_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::uint32_t kAboveUnicode = 0x110000;
// No name is longer; a run of letters past this is no name.
constexpr std::size_t kLongestName = 8;

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAlphanumeric(char c) { return isDigit(c) || isAsciiLetter(c); }

int hexValue(char c)
{
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character of a name, with whether it may stand without ";"; none
// when the name is not known.
const NamedReference* findName(std::string_view name)
{
    for (const NamedReference& named : kNamed)
        if (named.name == name) return &named;
    return nullptr;
}

std::uint32_t latin1CodePoint(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kLatin1Names); ++i)
        if (kLatin1Names[i] == name) return static_cast<std::uint32_t>(0xA0 + i);
    return 0;
}

struct Decoded {
    std::size_t length = 0;  // bytes of value the reference takes; 0: no reference
    std::uint32_t codePoint = 0;
};

// A numeric reference at the "&" that starts text.
Decoded numericReference(std::string_view text)
{
    std::size_t at = 2;
    const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
    if (hex) ++at;
    const std::size_t firstDigit = at;
    std::uint32_t value = 0;
    for (; at < text.size(); ++at) {
        const int digit = hex ? hexValue(text[at]) : (isDigit(text[at]) ? text[at] - '0' : -1);
        if (digit < 0) break;
        // Held above the range once past it, so that any length of digits stays in range.
        value = value >= kAboveUnicode ? kAboveUnicode : value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (at == firstDigit) return {};
    if (at < text.size() && text[at] == ';') ++at;
    if (value == 0 || value >= kAboveUnicode || (value >= 0xD800 && value <= 0xDFFF)) return {at, kReplacement};
    if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) value = kWindows1252[value - 0x80];
    return {at, value};
}

// A named reference at the "&" that starts text, as an attribute value
// reads it.
Decoded namedReference(std::string_view text)
{
    std::size_t end = 1;
    while (end < text.size() && end <= kLongestName + 1 && isAlphanumeric(text[end])) ++end;
    const std::string_view name = text.substr(1, end - 1);
    if (name.empty() || name.size() > kLongestName) return {};
    const NamedReference* named = findName(name);
    const std::uint32_t latin1 = named ? 0 : latin1CodePoint(name);
    if (!named && latin1 == 0) return {};
    const std::uint32_t codePoint = named ? named->codePoint : latin1;
    if (end < text.size() && text[end] == ';') return {end + 1, codePoint};
    // Without ";" only a legacy name, and not before "=" (a letter or digit
    // would have made the run longer).
    const bool legacy = named ? named->legacy : true;
    if (!legacy || (end < text.size() && text[end] == '=')) return {};
    return {end, codePoint};
}

Decoded referenceAt(std::string_view text)
{
    if (text.size() >= 2 && text[1] == '#') return numericReference(text);
    return namedReference(text);
}

}  // namespace

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c >= kAboveUnicode || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string decodeAttributeValue(std::string_view value, std::vector<std::size_t>& origin)
{
    std::string out;
    out.reserve(value.size());
    origin.clear();
    origin.reserve(value.size() + 1);
    for (std::size_t at = 0; at < value.size();) {
        const Decoded reference = value[at] == '&' ? referenceAt(value.substr(at)) : Decoded{};
        if (reference.length == 0) {
            out += value[at];
            origin.push_back(at++);
            continue;
        }
        const std::size_t before = out.size();
        appendUtf8(out, reference.codePoint);
        origin.insert(origin.end(), out.size() - before, at);
        at += reference.length;
    }
    origin.push_back(value.size());
    return out;
}

std::string decodeAttributeValue(std::string_view value)
{
    if (value.find('&') == std::string_view::npos) return std::string(value);
    std::vector<std::size_t> origin;
    return decodeAttributeValue(value, origin);
}

std::string encodeAttributeValue(std::string_view text, char quote)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += quote == '"' ? "&quot;" : "\""; break;
        case '\'': out += quote == '\'' ? "&#39;" : "'"; break;
        default: out += c;
        }
    }
    return out;
}
