#include "store/local_copy.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/files.h"
#include "store/local_names.h"
#include "support/scratch.h"
#include "tables/keyed_table.h"
#include "unit/crawl/map_fixture.h"
#include "url/url_parser.h"

namespace {

// Sun, 06 Nov 1994 08:49:37 GMT: the Last-modified time a saved copy was
// stamped with, long before the moment the file was written.
constexpr std::time_t kStamp = 784111777;

class LocalCopyTest : public MapFixture {
protected:
    UrlRecordPtr record(const std::string& url)
    {
        UrlRecordPtr r = newNamedUrlRecord(url, nullptr);
        EXPECT_TRUE(r) << url;
        return r;
    }
    // A saved copy, stamped as saving stamps it.
    static void saveCopy(const std::string& file)
    {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << "copy";
        ASSERT_TRUE(platform::setFileTimes(file, kStamp, kStamp));
    }
    std::string mirror(const std::string& below) const { return dir() + "/" + below; }
};

TEST_F(LocalCopyTest, OnlyAKnownNonHtmlCopyCountsAndTheOverwritePolicyDecides)
{
    constexpr std::time_t kUntouched = 77;
    struct Case {
        int fileoverwrite;
        const char* url;
        bool saved;
        int result;
        std::time_t oldTime;
    };
    const Case cases[] = {
        // never: an existing image stays, nothing is fetched, OldTime is left alone
        {0, "http://h.test/a/b.gif", true, 0, kUntouched},
        {0, "http://h.test/a/b.tar.gz", true, 0, kUntouched},
        // HTML and unknown names are fetched again: their links must be followed
        {0, "http://h.test/a/b.html", true, -1, 0},
        {0, "http://h.test/a/readme", true, -1, 0},
        {0, "http://h.test/a/c.gif", false, -1, 0},
        // modified and true: fetched, with the copy's own time stamp
        {1, "http://h.test/a/b.gif", true, -1, kStamp},
        {2, "http://h.test/a/b.gif", true, -1, kStamp},
        {1, "http://h.test/a/b.html", true, -1, 0},
        {1, "http://h.test/a/c.gif", false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " fileoverwrite " + std::to_string(c.fileoverwrite));
        settings.fileoverwrite = c.fileoverwrite;
        UrlRecordPtr r = record(c.url);
        std::filesystem::remove(r->NewFile.str());
        if (c.saved) saveCopy(r->NewFile.str());
        r->OldTime = kUntouched;
        EXPECT_EQ(checkLocalCopy(*r), c.result);
        EXPECT_EQ(r->OldTime, c.oldTime);
    }
}

TEST_F(LocalCopyTest, WithoutALocalPathNoFileIsACopy)
{
    // The working directory happens to hold what would be the image's copy.
    saveCopy(mirror("h.test/a/b.gif"));
    const ScopedWorkingDir inMirror(dir());
    settings.setLocalpath("");
    settings.fileoverwrite = 0;
    UrlRecordPtr r = record("http://h.test/a/b.gif");
    ASSERT_EQ(r->NewFile.str(), "h.test/a/b.gif");
    EXPECT_EQ(checkLocalCopy(*r), -1);
    EXPECT_EQ(r->OldTime, 0);
}

TEST_F(LocalCopyTest, LocalFileTimeIsTheModificationTimeSavingSet)
{
    saveCopy(mirror("h.test/t.gif"));
    EXPECT_EQ(localFileTime(mirror("h.test/t.gif")), kStamp);
    EXPECT_EQ(localFileTime(mirror("h.test/missing.gif")), 0);
}

TEST_F(LocalCopyTest, AUrlProcessedInThisRunOrItsDirectoryTwinNeedsNoFetch)
{
    struct Case {
        const char* visited;
        const char* url;
        int result;
        const char* newFile;  // below the mirror; null: as parsed
    };
    const Case cases[] = {
        {"http://h.test/v.html", "http://h.test/v.html", 0, nullptr},
        // The scheme and server in any case name the same URL; a path in
        // another case is another document.
        {"http://h.test/v.html", "HTTP://H.Test/v.html", 0, nullptr},
        {"http://h.test/v.html", "http://h.test/V.HTML", -1, nullptr},
        // The "/"-less twin of a processed directory is that directory.
        {"http://h.test/d/", "http://h.test/d", 0, "h.test/d/index.html"},
        {"http://h.test:8080/d/", "http://h.test:8080/d", 0, "h.test_8080/d/index.html"},
        // Only that way round, and only for the URL itself.
        {"http://h.test/e", "http://h.test/e/", -1, nullptr},
        {"http://h.test/f/", "http://h.test/f/x", -1, nullptr},
        {"http://h.test/f/", "http://other.test/f", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.visited) + " then " + c.url);
        tableClear(VisitedTable);
        tableAdd(VisitedTable, c.visited, c.visited, 1);
        UrlRecordPtr r = record(c.url);
        const std::string parsed = r->NewFile.str();
        EXPECT_EQ(checkLocalCopy(*r), c.result);
        EXPECT_EQ(r->NewFile.str(), c.newFile ? mirror(c.newFile) : parsed);
    }
}

TEST_F(LocalCopyTest, AProcessedUrlIsNamedByTheFileItWasSavedIn)
{
    // "about" was answered as text/html and saved as "about.html"; a page
    // scanned later must link to that file, not to "about".
    tableAdd(VisitedTable, "http://h.test/about", mirror("h.test/about.html"), 1);
    tableAdd(VisitedTable, "http://h.test/docs/", mirror("h.test/docs/index.html"), 1);
    UrlRecordPtr about = record("http://h.test/about");
    EXPECT_EQ(checkLocalCopy(*about), 0);
    EXPECT_EQ(about->NewFile.str(), mirror("h.test/about.html"));
    UrlRecordPtr twin = record("http://h.test/docs");
    EXPECT_EQ(checkLocalCopy(*twin), 0);
    EXPECT_EQ(twin->NewFile.str(), mirror("h.test/docs/index.html"));
}

TEST_F(LocalCopyTest, AProcessedImageIsAnsweredAlikeWhetherOrNotItsFileIsThere)
{
    // The visited entry may name the record's own file or another one (a
    // content type gave it another extension); only in the second case does
    // the file under the record's name decide which name the link keeps, and
    // only when that copy is never fetched again.
    struct Case {
        const char* savedAs;  // below the mirror; null: the entry holds the URL
        bool fileThere;
        const char* newFile;  // below the mirror
    };
    const Case cases[] = {
        {"h.test/p/i.gif", true, "h.test/p/i.gif"},  {"h.test/p/i.gif", false, "h.test/p/i.gif"},
        {nullptr, true, "h.test/p/i.gif"},           {nullptr, false, "h.test/p/i.gif"},
        {"h.test/p/i.png", true, "h.test/p/i.png"},  {"h.test/p/i.png", false, "h.test/p/i.png"},
    };
    for (const int overwrite : {0, 1, 2}) {
        settings.fileoverwrite = overwrite;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.savedAs ? c.savedAs : "(url)") + (c.fileThere ? " there" : " absent") +
                         " fileoverwrite " + std::to_string(overwrite));
            tableClear(VisitedTable);
            const std::string url = "http://h.test/p/i.gif";
            tableAdd(VisitedTable, url, c.savedAs ? mirror(c.savedAs) : url, 1);
            UrlRecordPtr r = record(url);
            std::filesystem::remove(r->NewFile.str());
            if (c.fileThere) saveCopy(r->NewFile.str());
            EXPECT_EQ(checkLocalCopy(*r), 0);
            const bool keptCopy = overwrite == 0 && c.fileThere;
            EXPECT_EQ(r->NewFile.str(), mirror(keptCopy ? "h.test/p/i.gif" : c.newFile));
        }
    }
}

TEST_F(LocalCopyTest, TheDirectoryTwinNamesTheDirectorysOwnFileEvenWhenItIsCut)
{
    // The plain name fits its field, the directory's index does not.
    const std::string name(255 - dir().size() - std::string("/h.test/").size() - 3, 'd');
    const std::string directory = "http://h.test/" + name + "/";
    tableAdd(VisitedTable, directory, directory, 1);

    UrlRecordPtr twin = record("http://h.test/" + name);
    const std::string plainFile = twin->NewFile.str();
    EXPECT_EQ(checkLocalCopy(*twin), 0);
    EXPECT_EQ(twin->NewFile.str(), record(directory)->NewFile.str());
    EXPECT_NE(twin->NewFile.str(), plainFile);
    EXPECT_LE(twin->NewFile.size(), 255u);
}

struct TypeCase {
    const char* url;
    const char* content;
    int result;
    const char* newFile;  // below the mirror
    const char* newPath;
};

void expectTypes(const std::string& mirrorDir, const std::vector<TypeCase>& cases)
{
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " answered " + c.content);
        UrlRecordPtr r = newNamedUrlRecord(c.url, nullptr);
        ASSERT_TRUE(r);
        r->Content = c.content;
        EXPECT_EQ(applyContentType(*r), c.result);
        EXPECT_EQ(r->NewFile.str(), mirrorDir + "/" + c.newFile);
        EXPECT_EQ(r->NewPath.str(), std::string("/") + c.newPath);
    }
}

TEST_F(LocalCopyTest, ContentTypeGivesTheNameItsExtension)
{
    expectTypes(dir(), {
        {"http://h.test/pic.cgi", "image/gif", 0, "h.test/pic.cgi.gif", "h.test/pic.cgi.gif"},
        {"http://h.test/page", "text/html", 0, "h.test/page.html", "h.test/page.html"},
        {"http://h.test/img", "image/x-xbm", 0, "h.test/img.bmp", "h.test/img.bmp"},
        {"http://h.test/a.html", "image/gif", 0, "h.test/a.html.gif", "h.test/a.html.gif"},
        {"http://h.test/q?a=1", "text/html", 0, "h.test/q_a_1.html", "h.test/q_a_1.html"},
        // The type is what precedes the parameters.
        {"http://h.test/utf", "text/html; charset=UTF-8", 0, "h.test/utf.html", "h.test/utf.html"},
        {"http://h.test/spaced", "Text/HTML ;charset=x", 0, "h.test/spaced.html", "h.test/spaced.html"},
        // A directory's index loses its own extension.
        {"http://h.test/dir/", "image/gif", 0, "h.test/dir/index.gif", "h.test/dir/index.gif"},
        // Unchanged: no canonical extension, the same row, the subtype as the
        // extension already, an unknown type, no type at all.
        {"http://h.test/readme", "text/plain", 0, "h.test/readme", "h.test/readme"},
        {"http://h.test/x.jpeg", "image/jpeg", 0, "h.test/x.jpeg", "h.test/x.jpeg"},
        {"http://h.test/x.htm", "text/html", 0, "h.test/x.htm", "h.test/x.htm"},
        {"http://h.test/x.ps", "application/postscript", 0, "h.test/x.ps", "h.test/x.ps"},
        {"http://h.test/x.GIF", "image/gif", 0, "h.test/x.GIF", "h.test/x.GIF"},
        {"http://h.test/u.gif", "application/octet-stream", 0, "h.test/u.gif", "h.test/u.gif"},
        {"http://h.test/p", "; charset=x", 0, "h.test/p", "h.test/p"},
        {"http://h.test/y", "", 1, "h.test/y", "h.test/y"},
    });
}

TEST_F(LocalCopyTest, TodaysTypesGiveTheirExtensionOnlyToANameThatLacksIt)
{
    expectTypes(dir(), {
        {"http://h.test/theme", "text/css", 0, "h.test/theme.css", "h.test/theme.css"},
        {"http://h.test/app", "application/javascript", 0, "h.test/app.js", "h.test/app.js"},
        {"http://h.test/favicon", "image/vnd.microsoft.icon", 0, "h.test/favicon.ico", "h.test/favicon.ico"},
        {"http://h.test/song", "audio/mpeg", 0, "h.test/song.mp3", "h.test/song.mp3"},
        {"http://h.test/film", "video/mpeg", 0, "h.test/film.mpeg", "h.test/film.mpeg"},
        {"http://h.test/a.png", "text/html", 0, "h.test/a.png.html", "h.test/a.png.html"},
        // Names of their own type's row stay as they are.
        {"http://h.test/m.mjs", "text/javascript", 0, "h.test/m.mjs", "h.test/m.mjs"},
        {"http://h.test/s.mp3", "audio/mpeg", 0, "h.test/s.mp3", "h.test/s.mp3"},
        {"http://h.test/d.svg", "image/svg+xml", 0, "h.test/d.svg", "h.test/d.svg"},
        {"http://h.test/b.jpeg", "image/jpeg", 0, "h.test/b.jpeg", "h.test/b.jpeg"},
        {"http://h.test/f.woff2", "font/woff2", 0, "h.test/f.woff2", "h.test/f.woff2"},
        {"http://h.test/c.css", "text/css; charset=utf-8", 0, "h.test/c.css", "h.test/c.css"},
    });
}

// A query hides the type of a name ("a.css?v=2" is named "a.css_v_2"); the
// path's extension is given back when the name is formed, before any answer,
// so the links found first and the copy saved later name one file, and the
// answer's type, when it is that one, changes nothing more.
TEST_F(LocalCopyTest, ANameWhoseQueryHidesItsTypeGetsItsPathsExtensionBack)
{
    struct Case {
        const char* url;
        const char* content;   // the answer's type
        const char* newFile;   // below the mirror, as formed and after the answer
    };
    const Case cases[] = {
        {"http://h.test/_static/pydoctheme.css?2022.1", "text/css", "h.test/_static/pydoctheme.css_2022.1.css"},
        {"http://h.test/app.js?v=3", "application/javascript", "h.test/app.js_v_3.js"},
        {"http://h.test/logo.png?w=40&h=40", "image/png", "h.test/logo.png_w_40_h_40.png"},
        {"http://h.test/b.jpeg?x", "image/jpeg", "h.test/b.jpeg_x.jpeg"},
        {"http://h.test/q.html?page=2", "text/html", "h.test/q.html_page_2.html"},
        // Names that still end in their type, or whose path tells no type.
        {"http://h.test/a.css?x.css", "text/css", "h.test/a.css_x.css"},
        {"http://h.test/plain.css", "text/css", "h.test/plain.css"},
        {"http://h.test/dir/?a=1", "", "h.test/dir/_a_1"},
        {"http://h.test/view.php?id=3", "", "h.test/view.php_id_3"},
        {"http://h.test/gif?x", "", "h.test/gif_x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        UrlRecordPtr r = record(c.url);
        EXPECT_EQ(r->NewFile.str(), mirror(c.newFile));
        EXPECT_EQ(r->NewPath.str(), std::string("/") + c.newFile);
        r->Content = c.content;
        applyContentType(*r);
        EXPECT_EQ(r->NewFile.str(), mirror(c.newFile));
        // Named again, the same URL gets the same names.
        EXPECT_EQ(record(c.url)->NewFile.str(), mirror(c.newFile));
    }
    // The extended name is claimed: a URL of that very name is numbered.
    EXPECT_EQ(record("http://h.test/app.js_v_3.js")->NewFile.str(), mirror("h.test/app.js_v_3.1.js"));
}

TEST_F(LocalCopyTest, ContentTypeExtensionsFollowTheEightThreeRules)
{
    settings.Fatformat = 1;
    initLocalNames();
    expectTypes(dir(), {
        {"http://fat/pic.cgi", "image/gif", 0, "fat/pic_cgi.gif", "fat/pic.cgi.gif"},
        {"http://fat/page", "text/html; charset=iso-8859-1", 0, "fat/page.htm", "fat/page.html"},
        {"http://fat/dir/", "image/gif", 0, "fat/dir/index.gif", "fat/dir/index.gif"},
    });
}

// The name a content type extends never is the file of another URL, in
// whichever order the two are met, and stays what it became when the type
// is applied again (the probe's answer, then the fetch's).
TEST_F(LocalCopyTest, AContentTypeNeverExtendsANameIntoAnotherUrlsFile)
{
    struct Case {
        std::vector<std::string> before;  // URLs whose names are formed first
        const char* url;
        const char* content;
        const char* newFile;  // below the mirror
    };
    const Case cases[] = {
        {{"http://h.test/a.html"}, "http://h.test/a", "text/html", "h.test/a.1.html"},
        {{"http://h.test/g.gif", "http://h.test/g.1.gif"}, "http://h.test/g", "image/gif", "h.test/g.2.gif"},
        {{"http://h.test/d/index.gif"}, "http://h.test/d/", "image/gif", "h.test/d/index.1.gif"},
        {{}, "http://h.test/p", "text/html", "h.test/p.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        tableClear(LocalNameTable);
        std::set<std::string> others;
        for (const std::string& url : c.before) others.insert(record(url)->NewFile.str());
        UrlRecordPtr r = record(c.url);
        r->Content = c.content;
        EXPECT_EQ(applyContentType(*r), 0);
        EXPECT_EQ(r->NewFile.str(), mirror(c.newFile));
        EXPECT_EQ(others.count(r->NewFile.str()), 0u);
        applyContentType(*r);
        EXPECT_EQ(r->NewFile.str(), mirror(c.newFile));
    }
    // Met the other way round, the URL with the extension is the one numbered.
    tableClear(LocalNameTable);
    UrlRecordPtr bare = record("http://h.test/a");
    bare->Content = "text/html";
    applyContentType(*bare);
    EXPECT_EQ(bare->NewFile.str(), mirror("h.test/a.html"));
    EXPECT_EQ(record("http://h.test/a.html")->NewFile.str(), mirror("h.test/a.1.html"));
}

TEST_F(LocalCopyTest, AnExtensionThatOutgrowsTheFieldGivesANameOfItsOwn)
{
    const std::size_t room = 255 - dir().size() - std::string("/h.test/").size();
    std::set<std::string> files;
    for (const char last : {'a', 'b'}) {
        UrlRecordPtr r = record("http://h.test/" + std::string(room - 1, 'n') + last);
        ASSERT_EQ(r->NewFile.size(), 255u);
        r->Content = "text/html";
        EXPECT_EQ(applyContentType(*r), 0);
        const std::string file = r->NewFile.str();
        EXPECT_TRUE(file.starts_with(dir() + "/h.test/")) << file;
        EXPECT_TRUE(file.ends_with(".html")) << file;
        EXPECT_TRUE(files.insert(file).second) << "shared local file " << file;
    }
}

}  // namespace

// A record's names count as formed for its URL only while nothing that went
// into them has changed: its names, its URL, the settings that shape names,
// the names claimed so far.
TEST_F(LocalCopyTest, NamesMarkedAsFormedStayMarkedOnlyWhileNothingChanges)
{
    struct Case {
        const char* change;
        std::function<void(UrlRecord&)> apply;
        bool stillFormed;
    };
    const Case cases[] = {
        {"nothing", [](UrlRecord&) {}, true},
        {"another record of the URL formed", [](UrlRecord&) { newNamedUrlRecord("http://h.test/a/b.html", nullptr); }, true},
        {"NewFile given an extension", [](UrlRecord& r) { r.NewFile += ".html"; }, false},
        {"NewPath changed", [](UrlRecord& r) { r.NewPath = "/h.test/a/other.html"; }, false},
        {"the record parsed as another URL", [](UrlRecord& r) { parseNamedUrl(r, "http://h.test/a/c.html", nullptr); }, false},
        {"localpath changed", [this](UrlRecord&) { settings.setLocalpath(dir() + "/elsewhere"); }, false},
        {"index name changed", [](UrlRecord&) { settings.index = "default.htm"; }, false},
        {"8.3 names", [](UrlRecord&) { settings.Fatformat = 1; }, false},
        {"local names forgotten", [](UrlRecord&) { tableClear(LocalNameTable); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        settings.setLocalpath(dir());
        settings.index = "index.html";
        settings.Fatformat = 0;
        UrlRecordPtr r = record("http://h.test/a/b.html");
        const std::string url = r->url();
        EXPECT_FALSE(namesFormedFor(*r, url));  // never marked
        noteFormedLocalNames(*r, url);
        c.apply(*r);
        EXPECT_EQ(namesFormedFor(*r, url), c.stillFormed);
    }
}

// A link to a URL saved in this run takes the saved copy's names only when
// they are exactly what its URL is given; otherwise its names are formed and
// the saved name reaches it through checkLocalCopy as before.
TEST_F(LocalCopyTest, ASavedUrlGivesItsNamesOnlyWhenTheyAreTheOnesItsUrlIsGiven)
{
    const std::string longDirectory = "http://h.test/" + std::string(230, 'd') + "/";
    struct Case {
        const char* why;
        const char* saved;                        // the URL saved, as formed
        std::function<void(UrlRecord&)> renamed;  // what changed its names before saving
        const char* linked;                       // the URL a later link names
        bool recalled;
    };
    const Case cases[] = {
        {"saved as formed", "http://h.test/a/b.html", nullptr, "http://h.test/a/b.html", true},
        {"a directory's index", "http://h.test/a/", nullptr, "http://h.test/a/", true},
        {"an image", "http://h.test/i/p.gif", nullptr, "http://h.test/i/p.gif", true},
        {"saved under the content type's extension", "http://h.test/about",
         [](UrlRecord& r) { applyContentType(r); }, "http://h.test/about", false},
        {"linked in another case", "http://h.test/a/B.html", nullptr, "http://h.test/a/b.html", false},
        {"a name cut to the field", nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string saved = c.saved ? c.saved : longDirectory + "page.html";
        const std::string linked = c.linked ? c.linked : saved;
        UrlRecordPtr document = record(saved);
        document->Content = "text/html";
        noteFormedLocalNames(*document, document->url());
        if (c.renamed) c.renamed(*document);
        // As saving marks it visited.
        tableAdd(VisitedTable, document->url(), document->NewFile, visitedCode(*document, document->url()));

        UrlRecordPtr link = record(linked);
        UrlRecordPtr recalled = newUrlRecord(linked, nullptr);
        ASSERT_TRUE(recalled);
        EXPECT_EQ(recallSavedNames(*recalled, recalled->url()), c.recalled);
        if (c.recalled) {
            EXPECT_EQ(recalled->NewFile.str(), link->NewFile.str());
            EXPECT_EQ(recalled->NewPath.str(), link->NewPath.str());
        }
        tableClear(VisitedTable);
    }

    // Saved as formed, but under another local path: not the names it gets now.
    UrlRecordPtr document = record("http://h.test/x.html");
    noteFormedLocalNames(*document, document->url());
    tableAdd(VisitedTable, document->url(), document->NewFile, visitedCode(*document, document->url()));
    settings.setLocalpath(dir() + "/other");
    UrlRecordPtr later = newUrlRecord("http://h.test/x.html", nullptr);
    EXPECT_FALSE(recallSavedNames(*later, later->url()));
}
