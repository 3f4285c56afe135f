#include "platform/block_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

using platform::BlockOutput;
constexpr std::size_t kBlock = BlockOutput::kBlockSize;

std::size_t sizeOnDisk(std::FILE* file)
{
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(st.st_size);
}

// Units of the given sizes, each of its own letter and ending in a line feed.
std::vector<std::string> unitsOf(const std::vector<std::size_t>& sizes)
{
    std::vector<std::string> units;
    for (std::size_t size : sizes) {
        std::string unit(size, static_cast<char>('a' + units.size() % 26));
        if (!unit.empty()) unit.back() = '\n';
        units.push_back(unit);
    }
    return units;
}

// Whatever the sizes, the file only ever holds whole units, in order, and
// what a handler writes at the end completes it with every unit and the
// trailer: a unit that crosses the end of the block is not split.
TEST(BlockOutput, TheFileHoldsWholeUnitsAtEveryMomentAndTheHandlerWritesTheRest)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    std::vector<std::size_t> lines(700, 100);  // the 656th crosses the first block's end
    std::vector<std::size_t> fillingExactly = {kBlock - 10, 10, 1, 5};
    std::vector<std::size_t> wholeBlock = {3, kBlock, 7};
    std::vector<std::size_t> longerThanABlock = {20, 2 * kBlock + 3, 20, kBlock - 1, 2};
    std::vector<std::size_t> withEmpty = {0, 4, 0, kBlock, 0};
    const Case cases[] = {
        {"many short lines", lines},
        {"a unit that fills the block exactly", fillingExactly},
        {"a unit of exactly one block", wholeBlock},
        {"units longer than a block", longerThanABlock},
        {"empty units", withEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileHandle file = platform::openTemporaryFile();
        ASSERT_TRUE(file);
        BlockOutput out;
        out.attach(::fileno(file.get()));
        const std::vector<std::string> units = unitsOf(c.sizes);
        std::set<std::size_t> boundaries = {0};
        std::string all;
        for (const std::string& unit : units) {
            out.write(unit);
            all += unit;
            boundaries.insert(all.size());
            ASSERT_EQ(boundaries.count(sizeOnDisk(file.get())), 1u) << "after unit " << boundaries.size() - 1;
        }
        out.flushAtSignal("</ul>\n");
        EXPECT_EQ(wholeOf(file.get()), all + "</ul>\n");
    }
}

// An output attached to a fresh temporary file.
class HeldOutput : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(file);
        out.attach(::fileno(file.get()));
    }

    platform::FileHandle file = platform::openTemporaryFile();
    BlockOutput out;  // after file: detached before the file closes
};

// A unit being made when the signal comes (reserved, not yet committed) is
// left out whole; the units before it are all there.
TEST_F(HeldOutput, AUnitNotYetCommittedIsLeftOutWholeAtASignal)
{
    out.write("<li>one\n");
    out.write("<li>two\n");
    char* room = out.reserve(9);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, "<li>thr", 7);
    out.flushAtSignal("</ul>\n");
    EXPECT_EQ(wholeOf(file.get()), "<li>one\n<li>two\n</ul>\n");
    EXPECT_EQ(out.reserve(kBlock + 1), nullptr);
}

TEST_F(HeldOutput, FlushWritesWhatIsHeldAndDetachedOutputWritesNothing)
{
    out.write("held\n");
    EXPECT_EQ(sizeOnDisk(file.get()), 0u);
    out.flush();
    EXPECT_EQ(wholeOf(file.get()), "held\n");
    out.write("at detach\n");
    out.detach();
    EXPECT_FALSE(out.attached());
    out.write("after\n");
    out.flushAtSignal("</ul>\n");
    EXPECT_EQ(wholeOf(file.get()), "held\nat detach\n");
}

// A unit committed with a closing carries it to the handler; a later
// plain unit keeps it, a later closing replaces it, and detach drops it.
TEST_F(HeldOutput, TheClosingOfTheLastMarkedCommitFollowsTheUnitsAtASignal)
{
    const auto mark = [this](std::string_view unit, std::string_view closing) {
        std::memcpy(out.reserve(unit.size()), unit.data(), unit.size());
        out.commit(unit.size(), closing);
    };
    mark("<ul>\n", "</ul>\n");
    mark("<ol>\n", "</ol>\n</ul>\n");
    out.write("<li>link\n");
    out.flushAtSignal("\n");
    EXPECT_EQ(wholeOf(file.get()), "<ul>\n<ol>\n<li>link\n</ol>\n</ul>\n\n");
}

// A write that fails stops the output: nothing after it is written, not
// even by a handler, and the reason stays until the next attach.
TEST(BlockOutput, AFailedWriteStopsTheOutputAndKeepsItsReason)
{
    platform::FileHandle full = platform::openFile("/dev/full", "w");
    ASSERT_TRUE(full);
    BlockOutput out;
    out.attach(::fileno(full.get()));
    out.write("held\n");
    EXPECT_EQ(out.error(), 0);
    out.flush();
    EXPECT_EQ(out.error(), ENOSPC);

    // Pointed at a good file, the failed output still writes nothing.
    platform::FileHandle good = platform::openTemporaryFile();
    ASSERT_TRUE(good);
    ASSERT_GE(::dup2(::fileno(good.get()), ::fileno(full.get())), 0);
    out.write(std::string(kBlock + 1, 'x'));
    out.flushAtSignal("</ul>\n");
    out.detach();
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_EQ(wholeOf(good.get()), "");
    out.attach(::fileno(good.get()));
    EXPECT_EQ(out.error(), 0);
    out.detach();
}

// The close of a buffered file tells the first failure, the write's.
TEST(BufferedFile, CloseTellsTheFirstFailure)
{
    platform::BufferedFile map;
    EXPECT_EQ(map.close(), 0);
    map.open(platform::openFile("/dev/full", "w"));
    ASSERT_TRUE(map);
    map.output().write("<ul>\n");
    EXPECT_EQ(map.close(), ENOSPC);
    EXPECT_FALSE(map);
    map.open(platform::openTemporaryFile());
    map.output().write("<ul>\n");
    EXPECT_EQ(map.close(), 0);
}

}  // namespace
