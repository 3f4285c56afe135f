#pragma once
// Creation of the directories that a local file will live in.

#include <string_view>

// Creates every missing directory on the way to path (mode 0755); the last
// component, the file itself, is left alone, and so are a leading "/" and a
// drive's root ("C:/"). 0 when they all exist afterwards, or when nothing is
// saved (empty localpath); -1 after reporting a directory that could not be
// made, on the screen and in the local map.
int makeDirectories(std::string_view path);
