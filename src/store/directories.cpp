#include "store/directories.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/status.h"
#include "platform/files.h"
#include "platform/text.h"
#include "report/reports.h"
#include "startup/settings.h"

namespace {

constexpr unsigned kDirectoryMode = 0755;

// Directories found missing since the record was last forgotten. A page
// names few directories, so a short list serves; past its length a missing
// directory is simply looked in again.
class MissingDirectories {
public:
    bool holds(std::string_view directory) const
    {
        return std::find(names_.begin(), names_.end(), directory) != names_.end();
    }
    void add(std::string_view directory)
    {
        if (names_.size() < kMost) names_.emplace_back(directory);
    }
    void forget() { names_.clear(); }

private:
    static constexpr std::size_t kMost = 64;
    std::vector<std::string> names_;
};

MissingDirectories& missing()
{
    static MissingDirectories instance;
    return instance;
}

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
        missing().forget();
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

bool localFileExists(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view directory =
        slash == std::string::npos || slash == 0 ? std::string_view() : std::string_view(path).substr(0, slash);
    if (!directory.empty() && missing().holds(directory)) return false;
    if (platform::fileExists(path)) return true;
    if (!directory.empty() && platform::pathIsMissing(std::string(directory))) missing().add(directory);
    return false;
}

void forgetMissingDirectories() { missing().forget(); }
