#pragma once
// ASCII text helpers. Schemes, host names, keywords, tags, header names and
// extensions compare without regard to ASCII letter case, and whitespace is
// the six ASCII characters tab, line feed, vertical tab, form feed, carriage
// return and space, whatever the locale says.

#include <string>
#include <string_view>

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool isAsciiWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

constexpr bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

inline std::string asciiLowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

constexpr std::string_view trimAsciiWhite(std::string_view s)
{
    while (!s.empty() && isAsciiWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiWhite(s.back())) s.remove_suffix(1);
    return s;
}
