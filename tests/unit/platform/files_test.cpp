#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(temp_.read("site/page.html"), "the new copy");
    EXPECT_EQ(names(), std::vector<std::string>{"page.html"});
    EXPECT_EQ(staged.stream(), nullptr);

    // A new target is created the same way.
    platform::StagedFile fresh;
    ASSERT_TRUE(fresh.open(temp_.file("site/new.html")));
    std::fputs("first", fresh.stream());
    ASSERT_TRUE(fresh.commit());
    EXPECT_EQ(temp_.read("site/new.html"), "first");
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

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, StagedFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unnamed" : "Named";
                         });

}  // namespace
