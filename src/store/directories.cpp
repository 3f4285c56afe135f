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

// What the looks for files have shown of their directories since the
// record was last forgotten. A directory is looked at itself only once a few
// files in it have been found missing, so a document naming a file or two
// in a directory costs what it would without the record; a page naming many
// in a missing directory costs a few looks for all of them. A page names few
// directories, so short lists serve; past their length a directory is
// simply looked in again.
class DirectoryLooks {
public:
    bool missing(std::string_view directory) const { return find(missing_, directory) != missing_.end(); }

    // After a file in directory was found missing.
    void fileMissing(std::string_view directory)
    {
        const auto seen = find(misses_, directory);
        if (seen == misses_.end()) {
            if (misses_.size() < kMost) misses_.push_back({std::string(directory), 1});
            return;
        }
        if (++seen->count != kMissesBeforeLook) return;
        if (platform::pathIsMissing(seen->name) && missing_.size() < kMost) missing_.push_back({seen->name, 0});
    }
    void forget()
    {
        missing_.clear();
        misses_.clear();
    }

private:
    static constexpr std::size_t kMost = 64;
    static constexpr int kMissesBeforeLook = 4;
    struct Directory {
        std::string name;
        int count;  // files found missing in it
    };
    static std::vector<Directory>::iterator find(std::vector<Directory>& list, std::string_view name)
    {
        return std::find_if(list.begin(), list.end(), [&](const Directory& d) { return d.name == name; });
    }
    static std::vector<Directory>::const_iterator find(const std::vector<Directory>& list, std::string_view name)
    {
        return std::find_if(list.begin(), list.end(), [&](const Directory& d) { return d.name == name; });
    }

    std::vector<Directory> missing_;
    std::vector<Directory> misses_;
};

DirectoryLooks& looks()
{
    static DirectoryLooks instance;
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
        looks().forget();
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
    if (!directory.empty() && looks().missing(directory)) return false;
    if (platform::fileExists(path)) return true;
    if (!directory.empty()) looks().fileMissing(directory);
    return false;
}

void forgetMissingDirectories() { looks().forget(); }
