#include "store/map_files.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/text.h"
#include "store/directories.h"
#include "store/local_names.h"

namespace {

constexpr std::string_view kLocalMapPrefix = "loc";
constexpr std::string_view kRemoteMapPrefix = "map";

// The file name of a map: prefix and the index name in local form, placed
// under localpath when there is one.
Text<256> mapFileName(std::string_view prefix)
{
    Text<256> name(prefix);
    name += settings.index;
    Text<256> file;
    if (storesDocuments()) {
        file = settings.localpath;
        file += "/";
    }
    file += mapPath(name.view());
    return file;
}

}  // namespace

std::size_t mapFileNameLength()
{
    const std::string index = settings.index.str();
    return std::max(firstLocalNameLength(std::string(kLocalMapPrefix) + index),
                    firstLocalNameLength(std::string(kRemoteMapPrefix) + index));
}

MapFiles mapFiles()
{
    MapFiles files;
    files.localName = mapFileName(kLocalMapPrefix).str();
    files.remoteName = mapFileName(kRemoteMapPrefix).str();
    files.makeDirectories = makeDirectories;
    return files;
}
