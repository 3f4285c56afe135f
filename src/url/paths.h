#pragma once
// Two operations on "/"-separated path texts. normalisePath removes "." and
// ".." segments and never climbs above the start of the path (or above a
// leading "/"). relativePath gives the reference from the directory of one
// local file to another, the form written into saved documents and the local
// map. Paths hold at most kPathMax characters: a longer result is cut there.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

inline constexpr std::size_t kPathMax = 255;

// Rewrites path in place.
void normalisePath(std::string& path);

// The canonical form of a local directory: slashes for backslashes, "." and
// ".." segments resolved where they can be (leading ".." parts stay, a path
// that resolves to nothing is "."), no trailing "/". Empty for an empty text
// or "/" alone, which mean that nothing is stored.
std::string localDirectoryForm(std::string_view path);
// The normal form of path, not cut: what normalisePath would store before
// the field width applies, so a caller can tell a path that does not fit.
std::string normalisedPath(std::string_view path);
template <std::size_t N>
void normalisePath(Text<N>& path)
{
    std::string work = path.str();
    normalisePath(work);
    path = work;
}

// The relative reference from the directory of base (a file) to target; a
// directory reference ends in the index file name. When the two differ and
// one is a prefix of the other, a "/" is appended in place (to target when it
// is a prefix of base; to base when target continues it at another character
// than "/"); callers see that change, but the reference is the one between
// the texts as they were given.
Text<256> relativePath(std::string& target, std::string& base);
// The same reference, leaving both texts as they are.
std::string relativePathText(std::string_view target, std::string_view base);
template <std::size_t N, std::size_t M>
Text<256> relativePath(Text<N>& target, Text<M>& base)
{
    std::string t = target.str();
    std::string b = base.str();
    Text<256> result = relativePath(t, b);
    target = t;
    base = b;
    return result;
}
