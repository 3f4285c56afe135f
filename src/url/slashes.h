#pragma once
// convertSlashes: paths and URLs may be typed with either separator. With '/'
// it brings a text into the internal form; with '\\' it prepares a command line.

#include <string>

inline void convertSlashes(std::string& text, char to)
{
    for (char& c : text)
        if (c == '/' || c == '\\') c = to;
}
