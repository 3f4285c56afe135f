#include "store/directories.h"

#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

#include "console/status.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "report/reports.h"

namespace {

constexpr unsigned kDirectoryMode = 0755;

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

bool localFileExists(const std::string& path) { return platform::fileExists(path); }
