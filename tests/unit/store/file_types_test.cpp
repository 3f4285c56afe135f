#include "store/file_types.h"

#include <gtest/gtest.h>

namespace {

TEST(FileTypes, TheTextAfterTheLastDotOrSlashNamesTheRow)
{
    struct Case {
        const char* text;
        int row;
    };
    const Case cases[] = {
        {"text/html", 0},
        {"text/plain", 1},
        {"image/gif", 2},
        {"image/jpeg", 3},
        {"application/postscript", 17},
        {"x.GIF", 2},
        {"x.Z", 25},
        {"/m/h/a.tar.gz", 26},
        {"a.tgz", 26},
        {"x.mpg", 15},
        {"image/x-tiff", 5},
        {"x.shtml", 0},
        {".gif", 2},
        {"README", -1},
        {"dir/", -1},
        {"application/octet-stream", -1},
        // Only the last separator counts: a query or parameters defeat it.
        {"x.html?a=1", -1},
        {"text/html; charset=x", -1},
        // Row 1's empty first alternative is no extension to match.
        {"x.", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyFileType(c.text), c.row) << c.text;
}

}  // namespace
