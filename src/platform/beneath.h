#pragma once
// Files written below a root directory, the mirror's local path, without
// following a symbolic link on the way. Whoever could once write into the
// mirror could otherwise leave a link there that makes a later run (from
// cron, as root) write its copies, maps or logs over any file of the system.
//
// The contract: the root itself is opened as the system resolves it, so a
// user may make the local path a link; below it every directory on the way
// and the file itself must be what they are named, never a link, or the
// open fails with ELOOP, names the link it met and writes nothing. Each
// directory is opened relative to its parent's descriptor, so a link put in
// place while the open goes on is refused too. A path that does not lie
// below the root, or any path when there is no root, is opened as the
// system resolves it, as it always was.

#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/files.h"

namespace platform {

// What an open below the root came to.
struct BeneathResult {
    Descriptor fd;     // valid when opened
    int error = 0;     // the errno when not: ELOOP when a symbolic link was met
    std::string link;  // the link met, as root + "/" + the components to it; empty when none
};

// The part of path below root in normal form ("a/b.html"; "" for the root
// itself), or none when path does not lie in root: no root, another tree, or
// ".." out of it. Told from the names alone, a relative one taken from the
// current directory when the other is absolute.
std::optional<std::string> pathBelow(std::string_view root, std::string_view path);

// The directory dir, opened to be the parent of *at calls (O_PATH).
BeneathResult openDirectoryBeneath(std::string_view root, std::string_view dir);
// The file at path, opened with open(2)'s flags and mode.
BeneathResult openBeneath(std::string_view root, std::string_view path, int flags, unsigned mode);
// makeFileDirectories for a path below root: each missing directory made in
// its parent's descriptor. A link on the way is failed with ELOOP, named.
DirectoriesMade makeDirectoriesBeneath(std::string_view root, std::string_view path, unsigned mode);

// openFile for reading ("r") or writing ("w" truncates, "a" appends) a file
// that may lie below root. Null with errno set when it cannot be opened; a link met is
// named in link.
FileHandle openFileBeneath(std::string_view root, const std::string& name, const char* mode,
                           std::string* link = nullptr);
// The same, write-through as openWriteThrough makes it.
FileHandle openWriteThroughBeneath(std::string_view root, const std::string& name, const char* mode,
                                   std::string* link = nullptr);

// Closes the root kept open since the last open below it (it is opened
// again when next needed): for a fresh start, and for tests.
void closeRootDirectory();

// Test seam: false makes every open below a root take the walk a component
// at a time, as on a kernel without openat2. Returns the previous setting.
bool setOpenat2Allowed(bool allowed);

}  // namespace platform
