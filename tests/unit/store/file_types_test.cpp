#include "store/file_types.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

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
        {"tzinfo_examples.py", 1},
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

// The row that names a type, by its file name's extension and by the media
// types servers send for it: one row for both, so that a name that already
// carries its type is left alone when the answer comes.
int rowNamed(std::string_view extension)
{
    for (std::size_t row = 0; row < FileTypeTable.size(); ++row)
        if (FileTypeTable[row].substr(0, FileTypeTable[row].find('|')) == extension) return static_cast<int>(row);
    return -1;
}

TEST(FileTypes, TodaysTypesHaveARowForTheirNameAndTheirMediaTypes)
{
    struct Case {
        const char* extension;  // the row's canonical extension
        std::vector<const char*> names;
        std::vector<const char*> mediaTypes;
    };
    const Case cases[] = {
        {"png", {"a.png", "A.PNG"}, {"image/png", "image/x-png"}},
        {"svg", {"a.svg"}, {"image/svg+xml"}},
        {"webp", {"a.webp"}, {"image/webp"}},
        {"avif", {"a.avif"}, {"image/avif"}},
        {"ico", {"favicon.ico"}, {"image/x-icon", "image/vnd.microsoft.icon"}},
        {"css", {"a.css"}, {"text/css", "TEXT/CSS"}},
        {"js", {"a.js", "a.mjs"}, {"text/javascript", "application/javascript", "application/x-javascript"}},
        {"json", {"a.json"}, {"application/json"}},
        {"xml", {"a.xml"}, {"application/xml", "text/xml"}},
        {"pdf", {"a.pdf"}, {"application/pdf"}},
        {"woff", {"a.woff"}, {"font/woff", "application/font-woff"}},
        {"woff2", {"a.woff2"}, {"font/woff2"}},
        {"ttf", {"a.ttf"}, {"font/ttf"}},
        {"otf", {"a.otf"}, {"font/otf"}},
        {"mp4", {"a.mp4"}, {"video/mp4", "audio/mp4"}},
        {"webm", {"a.webm"}, {"video/webm"}},
        {"mp3", {"a.mp3"}, {"audio/mpeg", "Audio/MPEG", "audio/mp3"}},
        {"ogg", {"a.ogg", "a.ogv"}, {"audio/ogg", "video/ogg"}},
        {"wasm", {"a.wasm"}, {"application/wasm"}},
        // The old rows keep their numbers and their media types.
        {"html", {"a.html"}, {"text/html"}},
        {"mpeg", {"a.mpg"}, {"video/mpeg"}},
        {"gif", {"a.gif"}, {"image/gif"}},
        {"jpg", {"a.jpeg"}, {"image/jpeg"}},
        {"ps", {"a.eps"}, {"application/postscript"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const int row = rowNamed(c.extension);
        ASSERT_GE(row, 0);
        for (const char* name : c.names) EXPECT_EQ(classifyFileType(name), row) << name;
        for (const char* type : c.mediaTypes) EXPECT_EQ(classifyMediaType(type), row) << type;
    }
    EXPECT_EQ(rowNamed("html"), 0);
    EXPECT_EQ(rowNamed("mpeg"), 15);
    EXPECT_EQ(rowNamed("lha"), 28);
}

TEST(FileTypes, AMediaTypeIsJudgedWholeOrByItsSubtype)
{
    struct Case {
        const char* type;
        int row;
    };
    const Case cases[] = {
        {"text/plain", 1},
        {"image/x-tiff", 5},
        // A file name is no media type, nor is an alternative's "/" a path.
        {"mpeg", -1},
        {"a.png", -1},
        {"x/audio", -1},
        {"application/octet-stream", -1},
        {"image/", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyMediaType(c.type), c.row) << c.type;
    // A path never matches a row's whole media type: only its last name counts.
    EXPECT_EQ(classifyFileType("audio/mpeg"), 15);
}

}  // namespace
