#include "platform/files.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "http/connection.h"
#include "support/scratch.h"
#include "support/state.h"
#include "url/url_record.h"

namespace fs = std::filesystem;

namespace {

// Reading a line a buffered span at a time gives what reading it a byte at
// a time gives (httpReadLine from a body file), leaves the stream at the
// same place, and copying the line writes the same bytes.
TEST(ReadStreamLine, AgreesWithReadingByteByByte)
{
    struct Case {
        const char* name;
        std::string data;
        std::size_t size;
        char stop1;
        char stop2;
    };
    std::string mixed;
    for (int i = 0; i < 3000; ++i) mixed += (i % 7 == 0) ? "<a href=x>\n" : std::string(static_cast<std::size_t>(i % 11), 'w');
    const Case cases[] = {
        {"lines and tags", mixed, 32768, '\n', '<'},
        {"tags", mixed, 8192, '>', '>'},
        {"short buffer", mixed, 5, '\n', '<'},
        {"one byte a line", "abc", 2, '\n', '\n'},
        {"nothing fits", "abc", 1, '\n', '\n'},
        {"NUL bytes are data", std::string("a\0b\n\0\0<c\0", 10), 100, '\n', '<'},
        {"a line longer than the stream's buffer", std::string(20000, 'x') + "<y", 32768, '\n', '<'},
        {"cut at the size", std::string(9000, 't') + ">", 8192, '>', '>'},
        {"no stop before the end", "tail without end", 100, '\n', '<'},
        {"empty", "", 100, '\n', '<'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UrlRecord reference;
        reference.BodyFile = fileHolding(c.data);
        platform::FileHandle spans = fileHolding(c.data);
        platform::FileHandle copied = fileHolding(c.data);
        platform::FileHandle out = platform::openTemporaryFile();
        for (int line = 0;; ++line) {
            std::string expected;
            std::string got;
            const std::size_t n = httpReadLine(reference, expected, c.size, c.stop1, c.stop2);
            ASSERT_EQ(platform::readStreamLine(spans.get(), got, c.size, c.stop1, c.stop2), n) << "line " << line;
            ASSERT_EQ(got, expected) << "line " << line;

            char last = '?';
            const long before = std::ftell(out.get());
            ASSERT_EQ(platform::copyStreamLine(copied.get(), out.get(), c.size ? c.size - 1 : 0, c.stop1, c.stop2, last),
                      n);
            if (n > 0) {
                EXPECT_EQ(last, expected.back());
            }
            std::fflush(out.get());
            EXPECT_EQ(std::ftell(out.get()) - before, static_cast<long>(n));

            // The next byte is the same for all three readers.
            const int next = std::fgetc(reference.BodyFile.get());
            ASSERT_EQ(std::fgetc(spans.get()), next);
            ASSERT_EQ(std::fgetc(copied.get()), next);
            if (next == EOF || n == 0) break;
        }
    }
}

// Bytes of every value, NUL bytes among them, that no two sizes share at the
// same offset: a stale byte of an earlier body shows.
std::string bodyBytes(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 997) % 256);
    return out;
}

// Spools bytes in pieces, by turns appended and read into the room the
// spool gives, as the HTTP client does (which may fill less than the room).
std::string spooled(platform::BodySpool& spool, const std::string& bytes, std::size_t piece)
{
    bool intoRoom = false;
    for (std::size_t at = 0; at < bytes.size(); intoRoom = !intoRoom) {
        const std::string_view next = std::string_view(bytes).substr(at, piece);
        if (intoRoom) {
            const std::span<char> room = spool.room(piece + 100);
            const std::size_t n = std::min(next.size(), room.size());
            std::copy_n(next.data(), n, room.data());
            if (!spool.keep(n)) return "(not kept)";
            at += n;
        } else {
            if (!spool.append(next)) return "(not kept)";
            at += next.size();
        }
    }
    return bytes;
}

// A body is read back whole whatever its size, from memory or from the
// temporary file past the limit, and the stream goes back to a place it told
// (as the look-ahead of the scanner does) without losing a byte. A body kept
// after a larger one, or while another is open, reads only its own bytes.
// Pieces written to a stream arrive whole and in order however its buffer
// is set, and a line-buffered or unbuffered stream has written out all it
// was given up to the last line feed (or all of it) by the time it returns.
TEST(WriteStream, KeepsTheStreamsOwnBufferingAndLosesNoByte)
{
    struct Case {
        const char* name;
        int mode;
        std::size_t size;
    };
    const Case cases[] = {
        {"fully buffered, small buffer", _IOFBF, 8},
        {"fully buffered", _IOFBF, 4096},
        {"line buffered", _IOLBF, 4096},
        {"unbuffered", _IONBF, 0},
    };
    const std::vector<std::string> pieces = {"ab", "cdefgh", "i", "", "jklmnopqrstu", "v\nw", "xyz\n", "12345678", "9"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(std::setvbuf(stream, nullptr, c.mode, c.size), 0);
        const auto written = [&] {
            std::string out(256, '\0');
            const ssize_t n = ::pread(::fileno(stream), out.data(), out.size(), 0);
            out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return out;
        };
        std::string all;
        for (const std::string& piece : pieces) {
            platform::writeStream(stream, piece);
            all += piece;
            if (c.mode == _IONBF) {
                EXPECT_EQ(written(), all) << piece;
            }
            if (c.mode == _IOLBF) {
                EXPECT_TRUE(written().starts_with(all.substr(0, all.rfind('\n') + 1))) << piece;
            }
        }
        std::fflush(stream);
        EXPECT_EQ(written(), all);
        std::fclose(stream);
    }
}

TEST(BodySpool, ReadsBackEveryBodyWholeAndSeeksBackToATellPosition)
{
    constexpr std::size_t kLimit = platform::BodySpool::kSpoolMemoryLimit;
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t piece;  // bytes per append, as the socket delivers them
        bool spilled;
    };
    const Case cases[] = {
        {"empty", 0, 1, false},
        {"one byte", 1, 1, false},
        {"a page", 11376, 8192, false},
        {"exactly the limit", kLimit, 65536, false},
        {"one byte past it", kLimit + 1, 65536, true},
        {"past it in the first append", kLimit + 10, kLimit + 10, true},
        {"far past it", 3 * kLimit + 17, 4093, true},
        {"a page after a large body", 5000, 1000, false},
    };
    unsigned seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = bodyBytes(c.size, ++seed);
        platform::BodySpool spool;
        ASSERT_EQ(spooled(spool, bytes, c.piece), bytes);
        EXPECT_EQ(spool.spilled(), c.spilled);

        // Another body open alongside changes nothing of this one.
        platform::BodySpool other;
        ASSERT_TRUE(other.append("another body"));
        platform::FileHandle otherStream = other.reader();

        platform::FileHandle body = spool.reader();
        ASSERT_TRUE(body);
        const std::size_t half = c.size / 2;
        std::string first(half, '?');
        ASSERT_EQ(std::fread(first.data(), 1, half, body.get()), half);
        const off_t mark = ftello(body.get());
        EXPECT_EQ(mark, static_cast<off_t>(half));
        const std::string rest = restOf(body.get());
        EXPECT_TRUE(std::feof(body.get()));
        EXPECT_EQ(first + rest, bytes);
        ASSERT_EQ(fseeko(body.get(), mark, SEEK_SET), 0);
        EXPECT_FALSE(std::feof(body.get()));
        EXPECT_EQ(restOf(body.get()), rest);
        EXPECT_EQ(restOf(otherStream.get()), "another body");
    }
}

// The directories on the way to a file are made from the top down with the
// mode asked for, the file itself never; where one cannot be made (a plain
// file stands in its way) that one is named with the reason.
TEST(MakeFileDirectories, MakesWhatIsMissingAndNamesTheOneThatCannotBeMade)
{
    TempDir temp;
    const std::string root = temp.path();
    temp.write("here/plain", "x");
    struct Case {
        std::string path;
        int made;
        std::string failed;
        int error;
        std::vector<std::string> directories;  // there afterwards, with the mode
    } cases[] = {
        {root + "/a/b/c/f.html", 3, "", 0, {"a", "a/b", "a/b/c"}},
        {root + "/a/b/c/g.html", 0, "", 0, {}},  // all there now
        {root + "/here/d/f.html", 1, "", 0, {"here/d"}},
        {root + "/f.html", 0, "", 0, {}},
        {root + "/here/plain/x/f.html", 0, root + "/here/plain/x", ENOTDIR, {}},
        {root + "/here/plain", 0, "", 0, {}},  // the file itself is left alone
    };
    const mode_t mask = ::umask(0);  // so the mode seen is the one asked for
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::DirectoriesMade made = platform::makeFileDirectories(c.path, 0750);
        EXPECT_EQ(made.made, c.made);
        EXPECT_EQ(made.failed, c.failed);
        EXPECT_EQ(made.error, c.error);
        for (const std::string& directory : c.directories) {
            const fs::file_status status = fs::status(root + "/" + directory);
            EXPECT_TRUE(fs::is_directory(status)) << directory;
            EXPECT_EQ(status.permissions(), static_cast<fs::perms>(0750)) << directory;
        }
        EXPECT_FALSE(fs::is_directory(c.path));
    }
    ::umask(mask);
    EXPECT_FALSE(fs::exists(root + "/here/plain/x"));
    EXPECT_EQ(temp.read("here/plain"), "x");
}

class StagedFileTest : public CleanState, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        platform::setUnnamedFilesAllowed(GetParam());
        target_ = temp_.write("site/page.html", "the good copy");
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(temp_.file("site"))) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir temp_;
    std::string target_;
};

// Over an old copy and as a new file alike, the copy appears whole and
// carries the times it was given.
TEST_P(StagedFileTest, TheTargetChangesOnlyOnCommit)
{
    platform::StagedFile staged;
    ASSERT_TRUE(staged.open(target_));
    std::fputs("the new copy", staged.stream());
    std::fflush(staged.stream());
    EXPECT_EQ(temp_.read("site/page.html"), "the good copy");
    // An unnamed file is nowhere to be seen until it is whole, so a process
    // killed now leaves nothing; the named fallback is a hidden name beside.
    const std::vector<std::string> whileStaged = names();
    if (GetParam()) {
        EXPECT_EQ(whileStaged, std::vector<std::string>{"page.html"});
    } else {
        ASSERT_EQ(whileStaged.size(), 2u);
        EXPECT_TRUE(whileStaged[0].starts_with(".quillmere-")) << whileStaged[0];
    }
    staged.setTimes(1000000000, 900000000);
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(temp_.read("site/page.html"), "the new copy");
    EXPECT_EQ(platform::fileModificationTime(target_), 900000000);
    EXPECT_EQ(names(), std::vector<std::string>{"page.html"});
    EXPECT_EQ(staged.stream(), nullptr);

    // A new target is created the same way.
    platform::StagedFile fresh;
    ASSERT_TRUE(fresh.open(temp_.file("site/new.html")));
    std::fputs("first", fresh.stream());
    fresh.setTimes(800000000, 800000000);
    ASSERT_TRUE(fresh.commit());
    EXPECT_EQ(temp_.read("site/new.html"), "first");
    EXPECT_EQ(platform::fileModificationTime(temp_.file("site/new.html")), 800000000);
}

TEST_P(StagedFileTest, WhatIsDroppedLeavesNothingBehind)
{
    {
        platform::StagedFile discarded;
        ASSERT_TRUE(discarded.open(target_));
        std::fputs("half a copy", discarded.stream());
        discarded.discard();
        platform::StagedFile abandoned;  // never committed: dropped with the object
        ASSERT_TRUE(abandoned.open(target_));
        std::fputs("another half", abandoned.stream());
    }
    EXPECT_EQ(temp_.read("site/page.html"), "the good copy");
    EXPECT_EQ(names(), std::vector<std::string>{"page.html"});
}

TEST_P(StagedFileTest, FailuresLeaveTheTargetAlone)
{
    platform::StagedFile noDirectory;
    EXPECT_FALSE(noDirectory.open(temp_.file("missing/page.html")));
    EXPECT_EQ(noDirectory.stream(), nullptr);
    EXPECT_FALSE(noDirectory.commit());

    // A directory cannot be replaced by a file.
    fs::create_directory(temp_.file("site/dir"));
    platform::StagedFile overDirectory;
    ASSERT_TRUE(overDirectory.open(temp_.file("site/dir")));
    std::fputs("x", overDirectory.stream());
    EXPECT_FALSE(overDirectory.commit());
    EXPECT_TRUE(fs::is_directory(temp_.file("site/dir")));
    EXPECT_EQ(names(), (std::vector<std::string>{"dir", "page.html"}));
}

// Naming an unnamed file by its descriptor alone is for root on most
// kernels; any other user's copies are named through /proc. Run as root, the
// test saves from a child that has given up root first.
TEST_P(StagedFileTest, AProcessWithoutRootPutsItsCopiesInPlaceToo)
{
    const std::string site = temp_.file("site");
    fs::permissions(site, fs::perms::all);
    fs::permissions(fs::path(site).parent_path(), fs::perms::others_exec, fs::perm_options::add);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);  // the child's own bound
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        for (const char* name : {"/first.html", "/second.html"}) {
            platform::StagedFile staged;
            if (!staged.open(site + name)) ::_exit(3);
            std::fputs(name, staged.stream());
            if (!staged.commit()) ::_exit(4);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(temp_.read("site/first.html"), "/first.html");
    EXPECT_EQ(temp_.read("site/second.html"), "/second.html");
    EXPECT_EQ(names(), (std::vector<std::string>{"first.html", "page.html", "second.html"}));
}

// Below its root a copy's directory is never reached through a link; a link
// in the copy's own place is replaced by it, never written through.
TEST_P(StagedFileTest, NothingIsWrittenThroughALinkBelowTheRoot)
{
    const std::string root = temp_.path();
    const std::string secret = temp_.write("outside/secret", "the bytes to keep");
    fs::create_symlink(temp_.file("outside"), temp_.file("site/linked"));
    fs::create_symlink(secret, temp_.file("site/final.html"));

    platform::StagedFile through(root);
    errno = 0;
    EXPECT_FALSE(through.open(temp_.file("site/linked/page.html")));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(through.refusedLink(), temp_.file("site/linked"));
    EXPECT_FALSE(platform::makeUnnamedFile(temp_.file("site/linked"), root).valid());

    platform::StagedFile over(root);
    ASSERT_TRUE(over.open(temp_.file("site/final.html")));
    EXPECT_EQ(over.refusedLink(), "");
    std::fputs("the copy", over.stream());
    over.setTimes(700000000, 700000000);
    ASSERT_TRUE(over.commit());
    EXPECT_FALSE(fs::is_symlink(temp_.file("site/final.html")));
    EXPECT_EQ(temp_.read("site/final.html"), "the copy");
    EXPECT_EQ(temp_.read("outside/secret"), "the bytes to keep");
    EXPECT_EQ(names(), (std::vector<std::string>{"final.html", "linked", "page.html"}));
    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(temp_.file("outside"))) outside.push_back(entry.path().filename());
    EXPECT_EQ(outside, std::vector<std::string>{"secret"});
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, StagedFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unnamed" : "Named";
                         });

class StagedCopyNaming : public CleanState {};

// A body larger than the staged stream's buffer, every block different.
std::string largeBody()
{
    std::string body;
    for (int i = 0; body.size() < 200000; ++i) body += "line " + std::to_string(i) + "\n";
    return body;
}

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// Where an unnamed file cannot be named by its descriptor (not root, no
// /proc), what was written to it is not lost: it goes into a named file
// beside the target, which takes the target's place; later copies are
// staged under a name from the start.
TEST_F(StagedCopyNaming, ACopyThatCannotBeNamedIsPutInPlaceThroughANamedFile)
{
    TempDir temp;
    const std::string target = temp.write("site/page.html", "the good copy");
    platform::Descriptor madeAhead = platform::makeUnnamedFile(temp.file("site"));
    ASSERT_TRUE(madeAhead.valid()) << "no unnamed files on this file system";
    platform::setNamingByDescriptorAllowed(false);
    const std::string body = largeBody();
    for (const std::string& name : {target, temp.file("site/new.html")}) {
        SCOPED_TRACE(name);
        platform::StagedFile staged;
        ASSERT_TRUE(staged.open(name, std::move(madeAhead)));
        std::fwrite(body.data(), 1, body.size(), staged.stream());
        staged.setTimes(600000000, 600000000);
        ASSERT_TRUE(staged.commit()) << std::strerror(errno);
        EXPECT_EQ(temp.read(name.substr(temp.path().size() + 1)), body);
        EXPECT_EQ(platform::fileModificationTime(name), 600000000);
    }
    EXPECT_EQ(namesIn(temp.file("site")), (std::vector<std::string>{"new.html", "page.html"}));

    // Known now: the next copy has its staging name while it is written.
    EXPECT_FALSE(platform::makeUnnamedFile(temp.file("site")).valid());
    platform::StagedFile next;
    ASSERT_TRUE(next.open(target));
    EXPECT_EQ(namesIn(temp.file("site")).size(), 3u);
    std::fputs("third", next.stream());
    ASSERT_TRUE(next.commit());
    EXPECT_EQ(temp.read("site/page.html"), "third");
    EXPECT_EQ(namesIn(temp.file("site")), (std::vector<std::string>{"new.html", "page.html"}));
}

}  // namespace
