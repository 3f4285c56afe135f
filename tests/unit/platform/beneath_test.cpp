#include "platform/beneath.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/state.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(entry.path(), dir));
    std::sort(out.begin(), out.end());
    return out;
}

// A mirror with links planted at every depth, all of them to a directory
// outside it that holds a file worth keeping; run with openat2 and with the
// walk a component at a time.
class BeneathTest : public CleanState, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        platform::setOpenat2Allowed(GetParam());
        secret_ = temp_.write("outside/secret", "the bytes to keep");
        temp_.write("mirror/host/page.html", "old page");
        temp_.sub("mirror/host/deep");
        fs::create_symlink(secret_, root() + "/flink");                   // a file link at the top
        fs::create_symlink(temp_.file("outside/new"), root() + "/dangling");  // to a file not there yet
        fs::create_symlink(temp_.file("outside"), root() + "/mid");        // a directory link at the top
        fs::create_symlink(temp_.file("outside"), root() + "/host/dlink");  // one below a host's directory
        fs::create_symlink(secret_, root() + "/host/deep/flink");           // a file link two down
        fs::create_directory_symlink(root(), temp_.file("rootlink"));       // the root itself a link
        fs::create_symlink(secret_, temp_.file("elsewhere"));               // outside the root
    }
    void TearDown() override
    {
        platform::setOpenat2Allowed(true);
        CleanState::TearDown();
    }

    std::string root() const { return temp_.file("mirror"); }

    TempDir temp_;
    std::string secret_;
};

TEST_P(BeneathTest, NoFileIsOpenedThroughALinkBelowTheRoot)
{
    const std::string r = root();
    struct Case {
        std::string root;
        std::string path;
        int error;         // 0: opened
        std::string link;  // the link named
    } cases[] = {
        {r, r + "/host/page.html", 0, ""},
        {r, r + "/host/new.html", 0, ""},
        {r, r + "/top.html", 0, ""},
        {r, r + "/flink", ELOOP, r + "/flink"},
        {r, r + "/dangling", ELOOP, r + "/dangling"},
        {r, r + "/mid/x.html", ELOOP, r + "/mid"},
        {r, r + "/mid/sub/x.html", ELOOP, r + "/mid"},
        {r, r + "/host/dlink/x.html", ELOOP, r + "/host/dlink"},
        {r, r + "/host/deep/flink", ELOOP, r + "/host/deep/flink"},
        {r, r + "/host/../flink", ELOOP, r + "/flink"},
        {r, r + "/missing/x.html", ENOENT, ""},
        // The root may be a link; what lies below it may not.
        {temp_.file("rootlink"), temp_.file("rootlink/host/other.html"), 0, ""},
        {temp_.file("rootlink"), temp_.file("rootlink/mid/x.html"), ELOOP, temp_.file("rootlink/mid")},
        // Relative names, as a relative local path gives them.
        {"mirror", "mirror/host/rel.html", 0, ""},
        {"./mirror", "mirror/host/dlink/x.html", ELOOP, "./mirror/host/dlink"},
    };
    const ScopedWorkingDir here(temp_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::BeneathResult opened =
            platform::openBeneath(c.root, c.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(opened.fd.valid(), c.error == 0);
        EXPECT_EQ(opened.error, c.error) << std::strerror(opened.error);
        EXPECT_EQ(opened.link, c.link);
    }
    EXPECT_EQ(temp_.read("outside/secret"), "the bytes to keep");
    EXPECT_EQ(namesIn(temp_.file("outside")), std::vector<std::string>{"secret"});
    EXPECT_EQ(temp_.read("mirror/host/page.html"), "");  // truncated: a real file below the root
    EXPECT_TRUE(fs::is_regular_file(temp_.file("mirror/host/other.html")));
}

TEST_P(BeneathTest, ADirectoryIsOpenedOnlyWhenNoLinkLeadsToIt)
{
    const std::string r = root();
    EXPECT_TRUE(platform::openDirectoryBeneath(r, r).fd.valid());
    EXPECT_TRUE(platform::openDirectoryBeneath(r, r + "/host/deep").fd.valid());
    const platform::BeneathResult link = platform::openDirectoryBeneath(r, r + "/host/dlink");
    EXPECT_FALSE(link.fd.valid());
    EXPECT_EQ(link.error, ELOOP);
    EXPECT_EQ(link.link, r + "/host/dlink");
    EXPECT_EQ(platform::openDirectoryBeneath(r, r + "/mid/x").link, r + "/mid");
}

// A name that is not below the root (or any name without one) is opened as
// the system resolves it, links and all, as it always was.
TEST_P(BeneathTest, ANameOutsideTheRootIsOpenedAsBefore)
{
    for (const std::string& root : {root(), std::string()}) {
        platform::FileHandle file = platform::openFileBeneath(root, temp_.file("elsewhere"), "a");
        ASSERT_TRUE(file);
        std::fputs(" and more", file.get());
    }
    EXPECT_EQ(temp_.read("outside/secret"), "the bytes to keep and more and more");
}

TEST_P(BeneathTest, StreamsBelowTheRootTruncateOrAppendAndRefuseLinks)
{
    const std::string r = root();
    platform::FileHandle map = platform::openFileBeneath(r, r + "/host/page.html", "w");
    ASSERT_TRUE(map);
    std::fputs("new", map.get());
    map.reset();
    platform::FileHandle log = platform::openWriteThroughBeneath(r, r + "/host/page.html", "a");
    ASSERT_TRUE(log);
    std::fputs(" line", log.get());  // unbuffered: in the file at once
    EXPECT_EQ(temp_.read("mirror/host/page.html"), "new line");

    for (const char* mode : {"w", "a"}) {
        std::string link;
        errno = 0;
        EXPECT_FALSE(platform::openFileBeneath(r, r + "/flink", mode, &link)) << mode;
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(link, r + "/flink");
    }
    EXPECT_EQ(temp_.read("outside/secret"), "the bytes to keep");
}

// Directories are made one by one in their parent's descriptor: a link on
// the way is named and nothing is made through it.
TEST_P(BeneathTest, DirectoriesAreNeverMadeThroughALink)
{
    const std::string r = root();
    temp_.write("mirror/plain", "x");
    struct Case {
        std::string path;
        int made;
        std::string failed;
        int error;
        bool link;
    } cases[] = {
        {r + "/a/b/c/f.html", 3, "", 0, false},
        {r + "/a/b/c/g.html", 0, "", 0, false},
        {r + "/f.html", 0, "", 0, false},
        {r + "/mid/a/b/f.html", 0, r + "/mid", ELOOP, true},
        {r + "/host/dlink/new/f.html", 0, r + "/host/dlink", ELOOP, true},
        {r + "/host/dlink/f.html", 0, r + "/host/dlink", ELOOP, true},
        {r + "/plain/x/f.html", 0, r + "/plain/x", ENOTDIR, false},
    };
    const mode_t mask = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::DirectoriesMade made = platform::makeDirectoriesBeneath(r, c.path, 0750);
        EXPECT_EQ(made.made, c.made);
        EXPECT_EQ(made.failed, c.failed);
        EXPECT_EQ(made.error, c.error);
        EXPECT_EQ(made.link, c.link);
    }
    ::umask(mask);
    EXPECT_EQ(fs::status(r + "/a/b/c").permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(namesIn(temp_.file("outside")), std::vector<std::string>{"secret"});
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, BeneathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Openat2" : "Walk"; });

TEST(PathBelow, TellsWhatLiesBelowTheRootByNameAlone)
{
    TempDir temp;
    const ScopedWorkingDir here(temp.path());
    struct Case {
        std::string root;
        std::string path;
        std::optional<std::string> below;
    } cases[] = {
        {"/m", "/m/a/b.html", "a/b.html"},
        {"/m/", "/m/a/", "a"},
        {"/m", "/m", ""},
        {"/m", "/m2/a.html", std::nullopt},
        {"/m", "/m/../x", std::nullopt},
        {"/m", "/m/a/../b", "b"},
        {"/m", "/x/m/a", std::nullopt},
        {"mirror", "mirror/h/i.html", "h/i.html"},
        {"mirror", "./mirror//h/i.html", "h/i.html"},
        {".", "./h/i.html", "h/i.html"},
        {".", "../h/i.html", std::nullopt},
        {"mirror", temp.file("mirror/h/i.html"), "h/i.html"},
        {temp.file("mirror"), "mirror/i.html", "i.html"},
        {"", "/m/a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root + " | " + c.path);
        EXPECT_EQ(platform::pathBelow(c.root, c.path), c.below);
    }
}

}  // namespace
