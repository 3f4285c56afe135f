#include "store/directories.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "console/status.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "report/reports.h"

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
    bool missing(std::string_view directory) const
    {
        return std::find(missing_.begin(), missing_.end(), directory) != missing_.end();
    }

    // After a file in directory was found missing.
    void fileMissing(std::string_view directory)
    {
        const auto seen = std::find_if(misses_.begin(), misses_.end(),
                                       [&](const Misses& m) { return m.directory == directory; });
        if (seen == misses_.end()) {
            if (misses_.size() < kMost) misses_.push_back({std::string(directory), 1});
            return;
        }
        if (++seen->count != kMissesBeforeLook) return;
        if (platform::pathIsMissing(seen->directory) && missing_.size() < kMost) missing_.push_back(seen->directory);
    }
    void forget()
    {
        missing_.clear();
        misses_.clear();
    }

private:
    static constexpr std::size_t kMost = 64;
    static constexpr int kMissesBeforeLook = 4;
    struct Misses {
        std::string directory;
        int count;  // files found missing in it
    };

    std::vector<std::string> missing_;
    std::vector<Misses> misses_;
};

// The directories this run has made or found, so that saving a file into one
// asks nothing of the file system. One taken away while the run goes on is
// noticed when a copy cannot be opened in it (forgetKnownDirectory).
class KnownDirectories {
public:
    bool holds(std::string_view directory) const { return names_.find(directory) != names_.end(); }
    void add(std::string_view directory)
    {
        if (names_.size() < kMost) names_.emplace(directory);
    }
    bool forget(std::string_view directory)
    {
        const auto it = names_.find(directory);
        if (it == names_.end()) return false;
        names_.erase(it);
        return true;
    }
    void forgetAll() { names_.clear(); }

private:
    // A mirror of many thousand directories is looked at again past these.
    static constexpr std::size_t kMost = 16384;
    std::unordered_set<std::string, TextHash, std::equal_to<>> names_;
};

KnownDirectories knownDirectories;
DirectoryLooks directoryLooks;

}  // namespace

std::string_view fileDirectory(std::string_view path)
{
    const std::size_t last = path.rfind('/');
    return last == std::string_view::npos ? std::string_view() : path.substr(0, last);
}

int makeDirectories(std::string_view path)
{
    if (!storesDocuments()) return 0;

    const Text<256> bounded(path);
    const std::string& full = bounded.str();
    // Mostly the file's own directory is there already, and with it every
    // one above: the run has made or seen it, or one look settles that.
    const std::string_view directory = fileDirectory(full);
    const bool inDirectory = !directory.empty() && directory.size() >= platform::directoriesStart(full);
    const std::string_view own = inDirectory ? directory : std::string_view();
    if (inDirectory && knownDirectories.holds(own)) return 0;
    if (inDirectory && platform::fileExists(std::string(own))) {
        knownDirectories.add(own);
        return 0;
    }
    const platform::DirectoriesMade made =
        platform::makeDirectoriesBeneath(settings.localpath.view(), full, kDirectoryMode);
    // Once the run has made a directory, or tried to, one found missing may
    // be there now.
    if (made.made > 0 || !made.failed.empty()) directoryLooks.forget();
    if (made.link) {
        reportLinkNotFollowed(made.failed);
        return -1;
    }
    if (!made.failed.empty()) {
        const std::string reason = std::strerror(made.error);
        logLine(kLogPlain, "Error making directory: ");
        logLine(kLogPlain, made.failed + ": " + reason);
        logLine(kLogPlain, "\n");
        reportWrite(LocalMap, "Error making directory %s: %s<BR>\n", made.failed, reason);
        // The file that was to go there cannot be written.
        countUnwrittenFile(full);
        return -1;
    }
    if (inDirectory) knownDirectories.add(own);
    return 0;
}

bool forgetKnownDirectory(std::string_view path)
{
    const std::string_view directory = fileDirectory(path);
    return !directory.empty() && knownDirectories.forget(directory);
}

void forgetKnownDirectories() { knownDirectories.forgetAll(); }

bool isKnownDirectory(std::string_view path)
{
    if (!storesDocuments()) return false;
    const std::string_view directory = fileDirectory(path);
    return !directory.empty() && knownDirectories.holds(directory);
}

bool localFileExists(const std::string& path)
{
    const std::string_view directory = fileDirectory(path);
    if (!directory.empty() && directoryLooks.missing(directory)) return false;
    if (platform::fileExists(path)) return true;
    if (!directory.empty()) directoryLooks.fileMissing(directory);
    return false;
}

void forgetMissingDirectories() { directoryLooks.forget(); }
