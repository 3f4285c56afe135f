// Copies and maps that cannot be written: a disk that fills during the run,
// one full from the start, a read-only file system and a file where a
// directory should be. Each failure is named on the screen with the system's
// reason, the closing summary counts them, the run ends with status 74, and
// a map is either whole and well-formed or named as not written.
//
// The disks are small tmpfs mounts the test makes itself; where mounting is
// not allowed those cases are skipped. Tests run as root, for whom a mode of
// 0555 refuses nothing: the read-only case is a tmpfs remounted read-only.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/map_form.h"
#include "support/mirror_run.h"
#include "support/scratch.h"

namespace {

constexpr int kExitFilesUnwritten = 74;

// A tmpfs of 2 MiB on a directory for the object's lifetime.
class SmallDisk {
public:
    explicit SmallDisk(std::string at) : at_(std::move(at))
    {
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=2m") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    bool makeReadOnly() { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m") == 0; }
    // Fills the disk: a file written until no more fits (bounded by more
    // than the disk holds).
    void fill() const
    {
        std::FILE* filler = std::fopen((at_ + "/filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(64 * 1024, 'f');
        for (int i = 0; i < 64 && std::fwrite(block.data(), 1, block.size(), filler) == block.size(); ++i) {
        }
        std::fclose(filler);
    }

private:
    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

#define SKIP_UNLESS_MOUNTED(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << (disk).why()

// Each of kPages pages and each of kImages images of kImageBytes bytes, all
// linked from the start page: 3 MB served, more than the disk holds.
constexpr int kPages = 5;
constexpr int kImages = 5;
constexpr std::size_t kImageBytes = 600 * 1024;

void serveLargeSite(ScriptedHttpServer& site)
{
    std::string start = "<html><body>";
    for (int i = 1; i <= kPages; ++i) {
        const std::string n = std::to_string(i);
        start += "<a href=\"p" + n + ".html\">p</a> <img src=\"big" + n + ".gif\">\n";
        site.on("/p" + n + ".html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<p>page " + n + "</p>"));
        site.on("/big" + n + ".gif",
                ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a" + std::string(kImageBytes, 'g')));
    }
    site.on("/", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, start + "</body></html>"));
}

// The files the screen names as not written, copies and maps alike.
std::set<std::string> namedUnwritten(const std::string& output)
{
    static const std::regex line("\\*\\*\\* ERROR: Unable to write to (?:map )?file \"([^\"]*)\": ([^\\n\\r]*)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// The count of the closing summary; -1 when it gives none.
long summaryCount(const std::string& output)
{
    static const std::regex counted("; ([0-9]+) files? could not be written");
    std::smatch found;
    return std::regex_search(output, found, counted) ? std::stol(found[1]) : -1;
}

// A map not named as unwritten is whole, well-formed and among the
// summary's maps; a named one is not among them.
void expectMapsWholeOrNamed(const std::string& mirror, const std::string& output)
{
    const std::set<std::string> unwritten = namedUnwritten(output);
    const std::string summary = output.substr(output.rfind("Quillmere/1.810: "));
    for (const char* map : {"locindex.html", "mapindex.html"}) {
        SCOPED_TRACE(map);
        const std::string name = mirror + "/" + map;
        if (unwritten.count(name) != 0) {
            EXPECT_EQ(summary.find(name), std::string::npos) << summary;
            continue;
        }
        const std::string text = fileContents(name);
        EXPECT_EQ(mapFormFault(text), "");
        EXPECT_TRUE(text.ends_with("</ul>\n")) << text;
        EXPECT_NE(summary.find(name), std::string::npos) << summary;
    }
}

TEST(FullDisk, EveryCopyAndMapNotWrittenIsNamedWithItsReasonCountedAndInTheExitStatus)
{
    struct Case {
        const char* name;
        bool fullFromTheStart;
        std::size_t leastUnwritten;  // copies and maps
    } cases[] = {
        // What does not fit is the later images; the pages and the maps fit
        // in what the failed copies gave back.
        {"a disk that fills during the run", false, 1},
        // Not a byte fits: every copy, and both maps at their first block.
        {"a disk full from the start", true, 1 + kPages + kImages + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string mirror = dir.sub("mirror");
        SmallDisk disk(mirror);
        SKIP_UNLESS_MOUNTED(disk);
        if (c.fullFromTheStart) disk.fill();
        ScriptedHttpServer site;
        serveLargeSite(site);

        const MirrorRun run = mirrorSite(dir, "http://127.0.0.1:" + std::to_string(site.port()) + "/");
        EXPECT_EQ(run.status, kExitFilesUnwritten) << run.output;
        const std::set<std::string> unwritten = namedUnwritten(run.output);
        EXPECT_GE(unwritten.size(), c.leastUnwritten) << run.output;
        EXPECT_NE(run.output.find("\": No space left on device"), std::string::npos) << run.output;
        EXPECT_EQ(summaryCount(run.output), static_cast<long>(unwritten.size())) << run.output;
        expectMapsWholeOrNamed(mirror, run.output);
    }
}

TEST(FullDisk, ACopyThatCannotBeWrittenInItsDirectoryIsNamedWithItsReason)
{
    struct Case {
        const char* name;
        bool needsMount;
        const char* reason;
    } cases[] = {
        // The host's directory is a read-only tmpfs: the copy cannot be made.
        {"a read-only file system", true, "Read-only file system"},
        // A file stands where the host's directory would be made.
        {"a file where a directory should be", false, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScriptedHttpServer site;
        site.on("/", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<a href=\"a.html\">a</a>"));
        const std::string hostDirectory = dir.sub("mirror") + "/127.0.0.1_" + std::to_string(site.port());
        std::optional<SmallDisk> disk;
        if (c.needsMount) {
            dir.sub("mirror/127.0.0.1_" + std::to_string(site.port()));
            disk.emplace(hostDirectory);
            SKIP_UNLESS_MOUNTED(*disk);
            ASSERT_TRUE(disk->makeReadOnly()) << std::strerror(errno);
        } else {
            dir.write("mirror/127.0.0.1_" + std::to_string(site.port()), "in the way");
        }

        const MirrorRun run = mirrorSite(dir, "http://127.0.0.1:" + std::to_string(site.port()) + "/");
        EXPECT_EQ(run.status, kExitFilesUnwritten) << run.output;
        // The start page, whose links are never read.
        EXPECT_EQ(summaryCount(run.output), 1) << run.output;
        EXPECT_NE(run.output.find(std::string(": ") + c.reason), std::string::npos) << run.output;
        const std::string local = fileContents(dir.file("mirror/locindex.html"));
        EXPECT_NE(local.find(std::string(": ") + c.reason), std::string::npos) << local;
        expectMapsWholeOrNamed(dir.file("mirror"), run.output);
    }
}

}  // namespace
