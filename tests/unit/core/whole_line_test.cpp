#include "core/whole_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Data read as a file is: at most the limit asked for, up to and including
// a line feed. With stalls, the reader also stops after each of the given
// offsets, as a connection does when a read waits out its time-out.
class PieceSource {
public:
    explicit PieceSource(std::string_view data, std::vector<std::size_t> stalls = {})
        : data_(data), stalls_(std::move(stalls))
    {
    }

    std::size_t operator()(std::string& piece, std::size_t limit)
    {
        ++reads;
        piece.clear();
        while (at_ < data_.size() && piece.size() < limit) {
            piece.push_back(data_[at_++]);
            if (piece.back() == '\n') break;
            if (std::find(stalls_.begin(), stalls_.end(), at_) != stalls_.end()) break;
        }
        return piece.size();
    }

    int reads = 0;

private:
    std::string_view data_;
    std::vector<std::size_t> stalls_;
    std::size_t at_ = 0;
};

std::vector<std::string> allLines(PieceSource& source, std::size_t pieceLimit, std::size_t kept)
{
    std::vector<std::string> lines;
    std::string line;
    const LinePieceReader reader = std::ref(source);
    for (int guard = 0; guard < 100 && readWholeLine(reader, pieceLimit, line, kept) > 0; ++guard) lines.push_back(line);
    return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(WholeLine, JoinsPiecesAndDropsWhatIsBeyondTheKeptPart)
{
    const std::string x4(4, 'x');
    const struct {
        const char* name;
        std::string data;
        std::size_t pieceLimit;
        std::size_t kept;
        Lines lines;
    } cases[] = {
        {"empty data", "", 4, kWholeLineKept, {}},
        {"an empty line is a line", "\n\n", 4, kWholeLineKept, {"\n", "\n"}},
        {"carriage return stays with the line", "ab\r\ncd\r\n", 4, kWholeLineKept, {"ab\r\n", "cd\r\n"}},
        {"no final line feed", "ab\ncd", 4, kWholeLineKept, {"ab\n", "cd"}},
        {"line one short of a piece", "xxx\nz\n", 4, kWholeLineKept, {"xxx\n", "z\n"}},
        {"line filling a piece, feed in the next", x4 + "\nz\n", 4, kWholeLineKept, {x4 + "\n", "z\n"}},
        {"line of several pieces", x4 + x4 + "yy\nz", 4, kWholeLineKept, {x4 + x4 + "yy\n", "z"}},
        {"whole pieces and no feed", x4 + x4, 4, kWholeLineKept, {x4 + x4}},
        {"over-long line cut, its tail dropped", x4 + "yyyyyy\nz\n", 4, 4, {x4, "z\n"}},
        {"exactly the kept length, feed dropped", x4 + "\nz\n", 4, 4, {x4, "z\n"}},
        {"one short of the limit keeps its feed", "xxx\nz\n", 4, 4, {"xxx\n", "z\n"}},
        {"over-long last line without a feed", x4 + "yyyyyyy", 4, 4, {x4}},
        {"kept part ends inside a piece", "abcdefgh\nz\n", 4, 6, {"abcdef", "z\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PieceSource source(c.data);
        EXPECT_EQ(allLines(source, c.pieceLimit, c.kept), c.lines);
    }
}

// A read that comes back short has met the end of what has arrived. Inside
// the kept part that ends the line; in the dropped tail the reading goes on
// to the line feed, so the tail never comes back as a line.
TEST(WholeLine, AShortPieceEndsOnlyAKeptLine)
{
    const struct {
        const char* name;
        std::string data;
        std::vector<std::size_t> stalls;
        std::size_t kept;
        Lines lines;
    } cases[] = {
        {"stall inside a kept line", "abcdef\nz\n", {2}, kWholeLineKept, {"ab", "cdef\n", "z\n"}},
        {"stall at a piece's end changes nothing", "abcdef\nz\n", {4}, kWholeLineKept, {"abcdef\n", "z\n"}},
        {"stall in the dropped tail", "abcdefghij\nz\n", {6, 8}, 4, {"abcd", "z\n"}},
        {"stall before the limit is reached", "abcdefghij\nz\n", {2}, 4, {"ab", "cdef", "z\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PieceSource source(c.data, c.stalls);
        EXPECT_EQ(allLines(source, 4, c.kept), c.lines);
    }
}

TEST(WholeLine, ReadsNoFurtherThanTheLineFeed)
{
    PieceSource source("ab\ncd\n");
    std::string line;
    EXPECT_EQ(readWholeLine(std::ref(source), 64, line), 3U);
    EXPECT_EQ(line, "ab\n");
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(readWholeLine(std::ref(source), 64, line), 3U);
    EXPECT_EQ(line, "cd\n");
    EXPECT_EQ(readWholeLine(std::ref(source), 64, line), 0U);
    EXPECT_EQ(line, "");
}
