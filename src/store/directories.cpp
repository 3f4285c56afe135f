#include "store/directories.h"

#include <string>

#include "console/status.h"
#include "platform/files.h"
#include "platform/text.h"
#include "report/reports.h"
#include "startup/settings.h"

namespace {

constexpr unsigned kDirectoryMode = 0755;

}  // namespace

int makeDirectories(std::string_view path)
{
    if (!storesDocuments()) return 0;

    const Text<256> bounded(path);
    const std::string& full = bounded.str();
    // A leading "/" and a drive's root ("C:/") are never directories to make.
    std::size_t from = full.size() > 1 && full[1] == ':' ? 4 : 1;
    // Mostly the file's own directory is there already, and with it every
    // one above: one look settles that.
    if (const std::size_t last = full.rfind('/'); last != std::string::npos && last >= from &&
                                                  platform::fileExists(full.substr(0, last)))
        return 0;
    for (std::size_t slash = full.find('/', from); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        const std::string directory = full.substr(0, slash);
        if (platform::fileExists(directory)) continue;
        if (platform::makeDirectory(directory, kDirectoryMode) != 0) {
            logLine(kLogPlain, "Error making directory: ");
            logLine(kLogPlain, directory);
            logLine(kLogPlain, "\n");
            reportWrite(LocalMap, "Error making directory %s<BR>\n", directory);
            return -1;
        }
    }
    return 0;
}
