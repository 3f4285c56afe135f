#include "url/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "support/state.h"

namespace {

TEST(NormalisePath, RemovesDotSegmentsWithoutClimbingAboveTheStart)
{
    struct Row {
        const char* input;
        const char* expected;
    };
    const Row rows[] = {
        {"/a/./b/../c", "/a/c"},
        {"/a/b/", "/a/b/"},
        {"/a/b/..", "/a/"},
        {"/a/..", "/"},
        {"/a/../../c", "/c"},
        {"../../x.html", "x.html"},
        {"a/b/../../../c", "c"},
        {"/a//b", "/a//b"},
        {"/.", "/."},
        {"/..", "/.."},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"/./x", "/x"},
        {"./x", "x"},
        {"/../x", "/x"},
        {"/../../x", "/x"},
        {"./.././x", "x"},
        {"/a/.", "/a/"},
        {"a/./b/.", "a/b/"},
        {"//a/../..", "/"},
        // Names that hold dots without being dot segments.
        {"/a/.b/..c/../d", "/a/.b/d"},
        {"/a.b/c./d..", "/a.b/c./d.."},
    };
    for (const Row& row : rows) {
        std::string path = row.input;
        normalisePath(path);
        EXPECT_EQ(path, row.expected) << "input " << row.input;
    }
}

TEST(NormalisePath, RewritesATextFieldInPlace)
{
    Text<256> path("/dir/../other/./page.html");
    normalisePath(path);
    EXPECT_EQ(path.str(), "/other/page.html");
}

class RelativePath : public CleanState {};

TEST_F(RelativePath, GivesTheReferenceFromTheBaseDirectoryAndAppendsSlashesInPlace)
{
    struct Row {
        const char* target;
        const char* base;
        const char* expected;
        const char* targetAfter;
        const char* baseAfter;
    };
    const Row rows[] = {
        {"m/host/a/c.html", "m/host/a/b.html", "c.html", "m/host/a/c.html", "m/host/a/b.html"},
        {"m/host/x/y.gif", "m/host/a/b.html", "../x/y.gif", "m/host/x/y.gif", "m/host/a/b.html"},
        {"m/host/a/b.html", "m/host/a/b.html", "b.html", "m/host/a/b.html", "m/host/a/b.html"},
        {"m/other/index.html", "m/host/a/b.html", "../../other/index.html", "m/other/index.html",
         "m/host/a/b.html"},
        {"m/host/a/d/e.html", "m/host/a/b.html", "d/e.html", "m/host/a/d/e.html", "m/host/a/b.html"},
        // One name a prefix of the other: the "/" is appended in place, but
        // the reference is the one between the names as given, since base is
        // the file that carries the link. Counting the appended "/" would
        // climb one directory too many, or point a link at its own document.
        {"m/host/a", "m/host/a/b.html", "../a", "m/host/a/", "m/host/a/b.html"},
        {"m/host/a/b", "m/host/a/b.html", "b", "m/host/a/b/", "m/host/a/b.html"},
        {"m/host/ab.html", "m/host/a", "ab.html", "m/host/ab.html", "m/host/a/"},
        {"m/host/a/b.html.gif", "m/host/a/b.html", "b.html.gif", "m/host/a/b.html.gif", "m/host/a/b.html/"},
        // Continued at a "/": nothing is appended.
        {"m/host/a/x.html", "m/host/a", "a/x.html", "m/host/a/x.html", "m/host/a"},
        // A directory reference stands for its index file.
        {"m/host/x/", "m/host/a.html", "x/index.html", "m/host/x/", "m/host/a.html"},
        // Nothing in common: up from every directory of the base.
        {"other/p.html", "m/host/b.html", "../../other/p.html", "other/p.html", "m/host/b.html"},
    };
    for (const Row& row : rows) {
        std::string target = row.target;
        std::string base = row.base;
        const Text<256> result = relativePath(target, base);
        EXPECT_EQ(result.str(), row.expected) << row.target << " against " << row.base;
        EXPECT_EQ(target, row.targetAfter) << row.target << " against " << row.base;
        EXPECT_EQ(base, row.baseAfter) << row.target << " against " << row.base;
    }
}

TEST_F(RelativePath, UsesTheIndexSettingAndCutsALongResultToTheField)
{
    settings.index = "default.htm";
    std::string target = "m/h/dir/";
    std::string base = "m/h/page.html";
    EXPECT_EQ(relativePath(target, base).str(), "dir/default.htm");

    // 100 directories deep against a sibling tree: 303 characters of "../".
    std::string deep = "m";
    for (int i = 0; i < 100; ++i) deep += "/d";
    deep += "/page.html";
    std::string other = "n/page.html";
    std::string ups;
    for (int i = 0; i < 85; ++i) ups += "../";  // 255 characters
    EXPECT_EQ(relativePath(other, deep).str(), ups);
}

TEST_F(RelativePath, TextFieldsSeeTheAppendedSlash)
{
    Text<256> target("m/host/a");
    Text<256> base("m/host/a/b.html");
    EXPECT_EQ(relativePath(target, base).str(), "../a");
    EXPECT_EQ(target.str(), "m/host/a/");
    EXPECT_EQ(base.str(), "m/host/a/b.html");

    Text<256> longer("m/host/ab.html");
    Text<256> shorter("m/host/a");
    EXPECT_EQ(relativePath(longer, shorter).str(), "ab.html");
    EXPECT_EQ(longer.str(), "m/host/ab.html");
    EXPECT_EQ(shorter.str(), "m/host/a/");
}

}  // namespace
