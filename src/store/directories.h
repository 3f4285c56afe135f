#pragma once
// Creation of the directories that a local file will live in, and what a
// scan learns of the directories that are missing.

#include <string>
#include <string_view>

// The directory a file's path names: what precedes its last "/"; empty for
// a name alone or a name in "/".
std::string_view fileDirectory(std::string_view path);

// Creates every missing directory on the way to path (mode 0755); the last
// component, the file itself, is left alone, and so are a leading "/" and a
// drive's root ("C:/"). 0 when they all exist afterwards, or when nothing is
// saved (empty localpath); -1 after reporting a directory that could not be
// made, on the screen and in the local map.
// A directory this run has made or found is not looked at again.
int makeDirectories(std::string_view path);
// True when makeDirectories took path's directory to be there because the
// run had made or found it before; that knowledge is dropped, so that the
// next makeDirectories looks (the directory may have been taken away).
bool forgetKnownDirectory(std::string_view path);
// Drops all that makeDirectories knows of (a new mirror, a test).
void forgetKnownDirectories();
// True when makeDirectories would take path's directory to be there without
// looking, as the run has made or found it.
bool isKnownDirectory(std::string_view path);

// True when there is a file (or directory) at path.
bool localFileExists(const std::string& path);
