#pragma once
// convertSlashes: paths and URLs may be typed with either separator. With '/'
// it brings a text into the internal form; with '\\' it prepares a command line.
// escapeNuls: a NUL inside a link is sent and named as "%00", since every
// field of a record ends at a NUL and would cut the link into another URL.

#include <string>
#include <string_view>

inline void convertSlashes(std::string& text, char to)
{
    for (char& c : text)
        if (c == '/' || c == '\\') c = to;
}

inline constexpr std::string_view kEscapedNul = "%00";

inline void escapeNuls(std::string& text)
{
    for (std::size_t at = 0; (at = text.find('\0', at)) != std::string::npos; at += kEscapedNul.size())
        text.replace(at, 1, kEscapedNul);
}
