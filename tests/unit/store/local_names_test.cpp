#include "store/local_names.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/scratch.h"
#include "support/state.h"
#include "tables/keyed_table.h"
#include "url/url_parser.h"

namespace {

class LocalNames : public CleanState {};

struct Met {
    const char* name;
    const char* local;
};

// Names are met in order: the first claimant of a local name keeps it.
void expectInOrder(const std::vector<Met>& rows)
{
    for (const Met& row : rows) EXPECT_EQ(mapComponent(row.name).str(), row.local) << "component " << row.name;
}

std::vector<std::string> componentsOf(std::string_view path)
{
    std::vector<std::string> parts;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        const auto slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return parts;
        path.remove_prefix(slash + 1);
    }
}

TEST_F(LocalNames, NormalModeKeepsNamesAndNumbersCollisions)
{
    expectInOrder({
        {"index.html", "index.html"},
        {"Index.HTML", "Index.HTML"},  // another component, as another case is another URL
        {"index.html", "index.html"},
        {"host:8080", "host_8080"},
        {"a?b", "a_b"},
        {"a_b", "a_b.1"},
        {"A?B", "A_B"},
        {"a?b", "a_b"},
        {"a b.html", "a_b.html"},
        {"a_b.html", "a_b.1.html"},
        {"a?b.html", "a_b.2.html"},
        {"README", "README"},
        {"readme", "readme"},
        {"README", "README"},
        {"x y", "x_y"},
        {"x_y.2", "x_y.2"},  // claims a numbered form before the collisions reach it
        {"x_y", "x_y.1"},
        {"x?y", "x_y.3"},
        {" !\"%&'*:;=?@|~.cgi", "______________.cgi"},
        {".a b", ".a_b"},
        {".a?b", ".a_b.1"},  // a leading "." starts no extension
        {"cgi?q=a&b=c", "cgi_q_a_b_c"},
        {"cgi?q=a&b.c", "cgi_q_a_b.c"},
        {"cgi_q_a_b.c", "cgi_q_a_b.1.c"},
    });
}

TEST_F(LocalNames, FatModeGivesEightThreeNamesAndLetterNumbers)
{
    settings.Fatformat = 1;
    expectInOrder({
        {"longfilename1.html", "longfile.htm"},
        {"longfilename2.html", "longfiAA.htm"},
        {"longfilename3.html", "longfiAB.htm"},
        // Another component; FAT folds case, so its name must differ from
        // the others in more than case.
        {"LONGFILENAME1.HTML", "LONGFIAC.HTM"},
        {"longfilename1.html", "longfile.htm"},
        {"b.html?x=1", "b.htm"},
        {"b.html?x=2", "bAA.htm"},
        {"aaa.bbbbbbbb.ccc", "aaa_bbbb.ccc"},
        {"host:8080", "host_808"},
        {".htaccess", "_htacces"},
        {"a.b.c.html", "a_b_c.htm"},
        {"photo.JPEG", "photo.jpg"},
        {"movie.mpeg", "movie.mpg"},
        {"notes.text", "notes.txt"},
        {"page.shtml", "page.htm"},
        {"page.html", "pageAA.htm"},
        {"scan.tiff", "scan.tif"},
        {"a b.c?d", "a_b.c_d"},
        {"readme", "readme"},
        {"README.", "README."},  // not "readme": the trailing "." is an extension
        {"readme.1", "readme.1"},
        {"Readme", "ReadmeAA"},
        {"readme", "readme"},
    });
}

// A server written as an IPv6 address names its directory by the address
// and port without brackets, which a FAT volume's short names may not hold;
// the bracketed text stays its key, so an ordinary host of the same spelling
// keeps a directory of its own.
TEST_F(LocalNames, AnIpv6ServerIsNamedWithoutBracketsAndApartFromOtherHosts)
{
    expectInOrder({
        {"__1_8080", "__1_8080"},
        {"[::1]:8080", "__1_8080.1"},
        {"[::1]", "__1"},
        {"[2001:DB8::5]", "2001_DB8__5"},
        {"[::ffff:10.0.0.1]:81", "__ffff_10.0.0.1_81"},
        {"[::1]:8080", "__1_8080.1"},
        // Not an address in brackets: named as any component is.
        {"[zz]", "[zz]"},
        {"[::1]x", "[__1]x"},
        {"[::1]:80x", "[__1]_80x"},
    });
    tableClear(LocalNameTable);
    resetLocalNames();
    settings.Fatformat = 1;
    expectInOrder({
        {"[2001:db8::5]:8080", "2001_db8"},
        {"[2001:db8::6]", "2001_dAA"},
        {"[::1]:8080", "__1_8080"},
    });
}

TEST_F(LocalNames, FatModeNumbersPastTwoLettersWithLettersOnly)
{
    settings.Fatformat = 1;
    std::set<std::string> seen;
    std::vector<std::string> locals;
    for (int i = 0; i < 700; ++i) {
        const std::string local = mapComponent("longfilename" + std::to_string(i) + ".html").str();
        EXPECT_TRUE(seen.insert(local).second) << "shared local name " << local;
        locals.push_back(local);
    }
    EXPECT_EQ(locals[1], "longfiAA.htm");
    EXPECT_EQ(locals[26], "longfiAZ.htm");
    EXPECT_EQ(locals[27], "longfiBA.htm");
    // "longfiLE.htm" is "longfile.htm" ignoring case, taken by the first
    // name, so from there on the n-th name gets the letters of n + 1.
    EXPECT_EQ(seen.count("longfiLE.htm"), 0u);
    EXPECT_EQ(locals[291], "longfiLF.htm");
    EXPECT_EQ(locals[675], "longfiZZ.htm");
    EXPECT_EQ(locals[676], "longfAAA.htm");
    EXPECT_EQ(locals[677], "longfAAB.htm");
    for (const std::string& local : locals)
        EXPECT_EQ(local.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), 8u) << local;
}

TEST_F(LocalNames, NumberedNamesOfFullLengthKeepTheirNumber)
{
    const std::string stem(254, 'x');
    const std::string longExt = "a." + std::string(253, 'e');
    std::set<std::string> seen;
    for (const std::string& name : {stem + "_", stem + "?", stem + "*", longExt, "a_" + longExt.substr(1, 252)}) {
        const std::string local = mapComponent(name).str();
        EXPECT_LE(local.size(), 255u);
        EXPECT_TRUE(seen.insert(local).second) << "shared local name for " << name;
    }
    EXPECT_EQ(mapComponent(stem + "?").str(), std::string(253, 'x') + ".1");
    EXPECT_EQ(mapComponent(stem + "*").str(), std::string(253, 'x') + ".2");
}

// The collision counters only shortcut the count from 1: forgetting them
// before every call must give the same names, whatever claimed what before.
TEST_F(LocalNames, CollisionCountersGiveTheNamesThatCountingFromOneGives)
{
    std::vector<std::string> names;
    std::mt19937 random(7);
    const std::string spellings[] = {"a b", "a_b", "a?b", "A*B", "a_b.1", "a_b.3", "a b.1", "a_b.1.1",
                                     "longname1.html", "longname2.HTML", "longnaAA.htm", "longnaAC.htm"};
    for (int i = 0; i < 400; ++i) {
        std::string name = spellings[random() % std::size(spellings)];
        if (random() % 3 != 0) name += std::string(1 + random() % 3, "! ~"[random() % 3]);
        names.push_back(name);
    }
    for (int fat : {0, 1}) {
        std::vector<std::string> withCounters, fromOne;
        resetProgramState();
        settings.Fatformat = fat;
        for (const std::string& name : names) withCounters.push_back(mapComponent(name).str());
        resetProgramState();
        settings.Fatformat = fat;
        for (const std::string& name : names) {
            resetLocalNames();
            fromOne.push_back(mapComponent(name).str());
        }
        EXPECT_EQ(withCounters, fromOne) << "Fatformat " << fat;
    }
}

TEST_F(LocalNames, CollisionNumbersStartAfreshOnceTheTableIsCleared)
{
    expectInOrder({{"a_b", "a_b"}, {"a b", "a_b.1"}, {"a?b", "a_b.2"}});
    tableClear(LocalNameTable);
    expectInOrder({{"a?b", "a_b"}, {"a b", "a_b.1"}});
}

TEST_F(LocalNames, APathMappedAgainAfterTheTableIsClearedGetsTheNamesClaimedSince)
{
    // Names of recent components are remembered beside the table; they must
    // not outlive it.
    EXPECT_EQ(mapPath(std::string_view("/h/a b/x")).str(), "/h/a_b/x");
    tableClear(LocalNameTable);
    mapComponent("a?b");
    EXPECT_EQ(mapPath(std::string_view("/h/a b/x")).str(), "/h/a_b.1/x");
}

TEST_F(LocalNames, MapPathMapsEachComponentAndConvertsBackslashesInPlace)
{
    struct Row {
        const char* path;
        const char* local;
    };
    const Row rows[] = {
        {"/h/dir/index.html", "/h/dir/index.html"},
        {"h:8080/a b/c?d=1", "h_8080/a_b/c_d_1"},
        {"/h/a?b/x", "/h/a_b.1/x"},  // "a?b" is not "a b", met before, in another directory
        {"/h/A B/x", "/h/A_B/x"},    // nor is "A B"
        {"", ""},
    };
    std::string first = "/h/a b/x";
    mapPath(first);
    for (const Row& row : rows) EXPECT_EQ(mapPath(std::string(row.path)).str(), row.local) << row.path;

    std::string windows = "h\\dir\\page.html";
    EXPECT_EQ(mapPath(windows).str(), "h/dir/page.html");
    EXPECT_EQ(windows, "h/dir/page.html");

    Text<256> field("h\\x y");
    EXPECT_EQ(mapPath(field).str(), "h/x_y");
    EXPECT_EQ(field.str(), "h/x y");
}

// Whatever the text, no component of the result is "." or "..", so a mirror
// file stays below localpath however a URL's server or path is spelled.
TEST_F(LocalNames, MapPathNeverYieldsAComponentThatLeavesItsDirectory)
{
    struct Row {
        std::string path;
        const char* local;  // null: only the rule is checked
    };
    const Row rows[] = {
        {"../x", "___/x"},
        {"/../x", "/___/x"},
        {"./x", "__/x"},
        {"..\\..\\etc\\passwd", "___/___/etc/passwd"},
        {"h/.", "h/__"},
        {"h/..", "h/___"},
        {"//../x", "//___/x"},
        {"..:80/x", ".._80/x"},
        {std::string("a/..\0/x", 7), "a/___"},
        {std::string(252, 'x') + "/..abc", nullptr},
        {std::string(253, 'x') + "/.abc", nullptr},
        {std::string(254, 'x') + "/abc", nullptr},
        {std::string(300, '/'), nullptr},
    };
    for (const Row& row : rows) {
        const LocalName local = mapPath(row.path);
        if (row.local) {
            EXPECT_EQ(local.str(), row.local) << row.path;
        }
        for (const std::string& part : componentsOf(local.view())) {
            EXPECT_NE(part, ".") << row.path << " gave " << local.str();
            EXPECT_NE(part, "..") << row.path << " gave " << local.str();
        }
    }
    // The stand-ins are names like any other: real components spelled like
    // them are kept apart.
    expectInOrder({{"___", "___.1"}, {"__", "__.1"}, {"..", "___"}, {".", "__"}});
}

// "a//b" is "a/b" to the file system: an empty component leads nowhere, so
// it is kept as it is and leaves every name free for real components.
TEST_F(LocalNames, EmptyComponentsStayEmptyAndClaimNoName)
{
    struct Row {
        const char* path;
        const char* local;
    };
    const Row rows[] = {
        {"a//b", "a//b"},
        {"h/dir/", "h/dir/"},
        {"/", "/"},
        {"//x", "//x"},
    };
    for (int fat : {0, 1}) {
        resetProgramState();
        settings.Fatformat = fat;
        for (const Row& row : rows) EXPECT_EQ(mapPath(std::string(row.path)).str(), row.local) << row.path;
        // a, b, h, dir and x, nothing more.
        EXPECT_EQ(tableSize(LocalNameTable), 5u) << "Fatformat " << fat;
        expectInOrder({{"", ""}, {"_", "_"}});
    }
}

TEST_F(LocalNames, MirrorFileIsBelowLocalpath)
{
    settings.setLocalpath("/mirror");
    EXPECT_EQ(mirrorFile(mapPath(std::string("h/dir/index.html"))).str(), "/mirror/h/dir/index.html");
    EXPECT_EQ(mirrorFile(mapPath(std::string("../../etc/passwd"))).str(), "/mirror/___/___/etc/passwd");

    // Cut to the field right after "..": what is kept must not climb.
    const LocalName cut = mirrorFile(std::string(244, 'x') + "/..abcd");
    EXPECT_TRUE(cut.view().starts_with("/mirror/")) << cut.str();
    for (const std::string& part : componentsOf(cut.view())) {
        EXPECT_NE(part, ".") << cut.str();
        EXPECT_NE(part, "..") << cut.str();
    }

    settings.setLocalpath("");
    EXPECT_EQ(mirrorFile("h/x.html").str(), "h/x.html");
}

// Mirror files of URLs too long for the field: a 42-character localpath
// and a 215-character directory leave no room for the file names.
class LongLocalNames : public LocalNames {
protected:
    void SetUp() override
    {
        LocalNames::SetUp();
        platform::setResolver([](const std::string& name) -> std::optional<platform::HostInfo> {
            return platform::HostInfo{name, {platform::Address::v4(0x0100007f)}};
        });
        settings.setLocalpath(localpath);
    }
    std::string fileOf(const std::string& url)
    {
        UrlRecordPtr record = newNamedUrlRecord(url, nullptr);
        return record ? record->NewFile.str() : std::string();
    }
    std::string pathOf(const std::string& url)
    {
        UrlRecordPtr record = newNamedUrlRecord(url, nullptr);
        return record ? record->NewPath.str() : std::string();
    }

    const std::string localpath = "/" + std::string(41, 'm');
    const std::string directory = "http://h.test/" + std::string(215, 'd') + "/";
};

TEST_F(LongLocalNames, URLsThatDifferOnlyBeyondTheCutGetFilesOfTheirOwn)
{
    const std::string urls[] = {
        directory + "one.html",
        directory + "two.html",
        directory + "sub/three.gif",
        "http://h.test/" + std::string(245, 'f') + "a.gif",
        "http://h.test/" + std::string(245, 'f') + "b.gif",
        "http://h.test/" + std::string(245, 'f') + "c",
    };
    std::set<std::string> files;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url.substr(url.size() - 12));
        const std::string file = fileOf(url);
        EXPECT_TRUE(files.insert(file).second) << "shared local file " << file;
        EXPECT_LE(file.size(), 255u);
        EXPECT_TRUE(file.starts_with(localpath + "/h.test/")) << file;
        for (const std::string& part : componentsOf(file)) {
            EXPECT_NE(part, ".") << file;
            EXPECT_NE(part, "..") << file;
        }
        // The file type survives the cut, so the copy is still known for one.
        const std::string_view ext = std::string_view(url).substr(url.rfind('.'));
        if (ext.size() <= 5) {
            EXPECT_TRUE(file.ends_with(ext)) << file;
        }
        // The same URL always names the same file.
        EXPECT_EQ(fileOf(url), file);
    }
    // A URL whose own name is what a cut name was made of is another
    // document: it gets another file.
    const std::string cut = fileOf(directory + "one.html");
    const std::string spelledLikeTheCut = "http://h.test/" + cut.substr(localpath.size() + 8);
    EXPECT_NE(fileOf(spelledLikeTheCut), cut);

    // Mirror-root paths are cut the same way.
    EXPECT_NE(pathOf(urls[3]), pathOf(urls[4]));
    EXPECT_LE(pathOf(urls[3]).size(), 255u);
}

// The name a content type extends is claimed like any other: never one that
// another URL's file has, the same one each time for the same name, numbered
// past names that differ in case only where FAT folds case.
TEST_F(LocalNames, ExtendedNamesAreClaimedAndNumberedLikeAnyOther)
{
    struct Step {
        const char* component;  // mapped as a link's component; null: extend
        const char* path;       // extended (with extension) when component is null
        const char* extension;
        const char* result;
    };
    struct Case {
        const char* why;
        int fat;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the URL with the extension came first", 0,
         {{"a.html", nullptr, nullptr, "a.html"}, {nullptr, "/m/h/a", ".html", "/m/h/a.1.html"}}},
        {"the extended name came first", 0,
         {{nullptr, "/m/h/a", ".html", "/m/h/a.html"}, {"a.html", nullptr, nullptr, "a.1.html"}}},
        {"the same name extended again, in any directory", 0,
         {{nullptr, "/m/h/g", ".gif", "/m/h/g.gif"}, {nullptr, "/m/h/d/g", ".gif", "/m/h/d/g.gif"},
          {"g.gif", nullptr, nullptr, "g.1.gif"}, {nullptr, "/m/h/g", ".gif", "/m/h/g.gif"}}},
        {"another extension is another name", 0,
         {{nullptr, "/m/h/p", ".html", "/m/h/p.html"}, {nullptr, "/m/h/p", ".gif", "/m/h/p.gif"}}},
        {"a bare name", 0, {{"r.html", nullptr, nullptr, "r.html"}, {nullptr, "r", ".html", "r.1.html"}}},
        {"8.3 names in the directory kept", 1,
         {{nullptr, "/mirror/h/some dir/page", ".html", "/mirror/h/some dir/page.htm"},
          {nullptr, "report", ".html", "report.htm"}}},
        {"8.3 names taken in another case", 1,
         {{"PAGE.HTM", nullptr, nullptr, "PAGE.HTM"}, {nullptr, "/m/h/page", ".html", "/m/h/pageAA.htm"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        resetProgramState();
        settings.Fatformat = c.fat;
        for (const Step& step : c.steps) {
            if (step.component) {
                EXPECT_EQ(mapComponent(step.component).str(), step.result) << step.component;
                continue;
            }
            std::string path = step.path;
            extendLastName(path, step.extension);
            EXPECT_EQ(path, step.result) << step.path << " + " << step.extension;
        }
    }
}

TEST_F(LocalNames, InitLocalNamesReservesDotDotAndTheIndexName)
{
    initLocalNames();
    EXPECT_EQ(settings.index.str(), "index.html");
    expectInOrder({{"___", "___.1"}, {"index.html", "index.html"}});

    resetProgramState();
    settings.Fatformat = 1;
    initLocalNames();
    EXPECT_EQ(settings.index.str(), "index.htm");
    // The short form maps to itself, so a link to "index.htm" shares the
    // file; "INDEX.HTML" is another URL's, apart from it in more than case.
    expectInOrder({{"INDEX.HTML", "INDEXAA.HTM"}, {"index.htm", "index.htm"}, {"index.html5", "indexAB.htm"}});
}

TEST_F(LocalNames, IsFatVolumeIsFalseForANonFatDirectory)
{
    const TempDir temp;
    const std::string& dir = temp.path();
    EXPECT_FALSE(isFatVolume(dir));
    EXPECT_FALSE(isFatVolume(dir + "/not/made/yet"));
    EXPECT_FALSE(isFatVolume(""));
}

TEST_F(LocalNames, IsFatVolumeAsksForTheVolumeOfTheNearestExistingDirectory)
{
    // A FAT stick at /media/stick; nothing below it exists yet; the rest of
    // the machine is ext4. The query answers "" for a path that does not exist.
    std::vector<std::string> asked;
    platform::setFileSystemTypeQuery([&](const std::string& path) -> std::string {
        asked.push_back(path);
        if (path == "/media/stick") return "vfat";
        if (path == "/media/old") return "MSDOS";
        if (path.starts_with("/media/")) return "";
        return "ext4";
    });
    struct Case {
        std::string localpath;
        bool fat;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"/media/stick", true, {"/media/stick"}},
        {"/media/stick/mirror/new/", true, {"/media/stick/mirror/new/", "/media/stick/mirror", "/media/stick"}},
        {"/media/old/m", true, {"/media/old/m", "/media/old"}},
        {"/home/me/mirror", false, {"/home/me/mirror"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localpath);
        asked.clear();
        EXPECT_EQ(isFatVolume(c.localpath), c.fat);
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
