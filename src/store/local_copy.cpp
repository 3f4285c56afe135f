#include "store/local_copy.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/settings.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "store/directories.h"
#include "store/file_types.h"
#include "store/local_names.h"
#include "store/stylesheet_references.h"
#include "tables/keyed_table.h"
#include "url/services.h"
#include "url/url_parser.h"

namespace {

// The media type of a Content-Type value: what precedes its parameters
// ("text/html; charset=UTF-8" is text/html).
std::string_view mediaType(std::string_view content)
{
    return trimAsciiWhite(content.substr(0, content.find(';')));
}

// The canonical extension of a file-type row: its first alternative, empty
// for a row that has none.
std::string_view canonicalExtension(int row)
{
    const std::string_view alternatives = FileTypeTable[static_cast<std::size_t>(row)];
    return alternatives.substr(0, alternatives.find('|'));
}

// The local file of the "/" form of url: the name the directory's own
// record was given, so both forms of the URL name one file even where a long
// name had to be cut.
std::string directoryIndexFile(const UrlRecord& record, const UrlText& url)
{
    if (UrlRecordPtr directory = newNamedUrlRecord(url.str() + "/", nullptr)) return directory->NewFile.str();
    std::string file = record.NewFile.str();
    if (!file.ends_with('/')) file.push_back('/');
    return file + settings.index.str();
}

// The code of a VisitedTable entry whose name is the one formed for its URL
// in the naming epoch in force; any other visited entry has code 1.
int namedAsFormedCode() { return 2 + static_cast<int>(localNamesEpoch() & 0x3fffffff); }

// Where a mirror file's NewPath starts within it: NewPath is "/" and the
// file's path below localpath.
std::size_t belowMirror() { return settings.localpath.size(); }

// Queued as a stylesheet, or named as one.
bool mayBeStylesheet(const UrlRecord& record)
{
    const std::string_view name = record.NewFile.view();
    return record.Stylesheet || (name.size() > 4 && equalsIgnoringCase(name.substr(name.size() - 4), ".css"));
}

// Finds by a view of the key, so that asking costs no copy of the URL.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The URLs that brought the directories' pages saved whole from a good
// answer in this run, by the "/" form of the directory's URL: "d/" or
// "d/index.html" by "d/". Only directories are noted, so this stays a small
// fraction of the visited URLs; the visited table keeps the file.
std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> wholeDirectoryCopies;

// The "/" form of the directory that holds what record's URL, url, names:
// url itself when its path ends in "/", else url up to its last "/". None
// for a query, which names no directory ("d/?a" is not "d/").
std::string_view enclosingDirectory(const UrlRecord& record, std::string_view url)
{
    const std::string_view path = record.OldPath;
    if (path.empty() || path.find('?') != std::string_view::npos) return {};
    return url.substr(0, url.rfind('/') + 1);
}

// Whether record, saved, is its directory's page: its path ends in "/",
// or its last component or its local name is the index name
// ("d/index.html", named "d/index.htm" in 8.3 names).
bool isDirectoryPage(const UrlRecord& record)
{
    const std::string_view path = record.OldPath;
    const std::string_view index = settings.index;
    const auto endsInIndex = [index](std::string_view text) {
        return text.size() > index.size() && text.ends_with(index) && text[text.size() - index.size() - 1] == '/';
    };
    return path.ends_with('/') || (!index.empty() && (endsInIndex(path) || endsInIndex(record.NewFile)));
}

// The file of the page saved whole in this run for the directory whose "/"
// form is directory, if any. The URL that brought it must still be in the
// visited table: what a run has not visited it has not saved.
std::optional<std::string_view> wholeDirectoryCopy(std::string_view directory)
{
    if (directory.empty() || wholeDirectoryCopies.empty()) return std::nullopt;
    const auto found = wholeDirectoryCopies.find(directory);
    if (found == wholeDirectoryCopies.end()) return std::nullopt;
    const TableEntry* visited = tableFind(VisitedTable, found->second, false);
    if (!visited || visited->code() == 0) return std::nullopt;
    return visited->text();
}

}  // namespace

void noteWholeCopy(const UrlRecord& record, std::string_view url)
{
    const std::string_view directory = enclosingDirectory(record, url);
    if (!directory.empty() && isDirectoryPage(record))
        wholeDirectoryCopies.insert_or_assign(std::string(directory), std::string(url));
}

void forgetWholeCopies() { wholeDirectoryCopies.clear(); }

int visitedCode(const UrlRecord& record, std::string_view url)
{
    // NewPath is not kept in the table, so only names whose NewPath follows
    // from NewFile are recalled: a mirror file under localpath, not cut.
    const std::string_view file = record.NewFile.view();
    const std::string_view path = record.NewPath.view();
    const bool pathFollows = storesDocuments() && file.size() > belowMirror() &&
                             file.starts_with(settings.localpath.view()) && file.substr(belowMirror()) == path;
    return pathFollows && namesFormedFor(record, url) ? namedAsFormedCode() : 1;
}

bool recallSavedNames(UrlRecord& record, std::string_view url)
{
    const TableEntry* visited = tableFind(VisitedTable, url, false);
    // The table finds keys without regard to case; the names were formed
    // for the URL exactly as it was saved.
    if (!visited || visited->code() != namedAsFormedCode() || visited->key() != url) return false;
    const std::string_view file = visited->text();
    record.NewFile = file;
    record.NewPath = file.substr(belowMirror());
    return true;
}

namespace {

// The part of checkLocalCopy that asks the file system: a copy under a
// name whose type may exist is kept (fileoverwrite 0) or sent its time
// stamp (1 and 2). kCopyNeedsNoFetch when the copy is kept, else
// kCopyMustBeFetched with OldTime set.
LocalCopyVerdict checkExistingCopy(UrlRecord& record, bool mayExist)
{
    const bool exists = mayExist && localFileExists(record.NewFile.str());
    if (settings.fileoverwrite == 0 && exists) return kCopyNeedsNoFetch;
    record.OldTime = exists && (settings.fileoverwrite == 1 || settings.fileoverwrite == 2)
                         ? localFileTime(record.NewFile)
                         : 0;
    // A stylesheet's copy holds local names where its references were: it
    // may answer 304 only when they are known from the run that saved it.
    if (record.OldTime != 0 && mayBeStylesheet(record) &&
        !knownStylesheetReferences(record.NewFile.view(), record.OldTime))
        record.OldTime = 0;
    return kCopyMustBeFetched;
}

}  // namespace

LocalCopyVerdict checkLocalCopy(UrlRecord& record)
{
    // Without a local path nothing is stored, so whatever the working
    // directory happens to hold is no copy of this URL.
    const std::string& url = record.url();
    const TableEntry* visited = tableFind(VisitedTable, url, false);
    if (visited && visited->code() == 0) visited = nullptr;
    // Entries made without a name hand back their URL.
    const auto keepsName = [&] {
        return equalsIgnoringCase(visited->text(), url) || visited->text() == record.NewFile.view();
    };
    const bool mayExist = storesDocuments() && classifyFileType(record.NewFile) > kFileTypeHtml;
    // A URL processed in this run under the record's own name needs no fetch
    // and keeps its name whether or not the file is there, so then the file
    // system is not asked (and there is no copy's time to send).
    if (mayExist && visited && keepsName()) {
        record.OldTime = 0;
        return kCopyNeedsNoFetch;
    }
    if (checkExistingCopy(record, mayExist) == kCopyNeedsNoFetch) return kCopyNeedsNoFetch;

    // A processed URL keeps the local name it was saved under, which its
    // content type may have given an extension ("about" saved as
    // "about.html"): a later link to it must point at that file.
    if (visited) {
        if (!keepsName()) record.NewFile = visited->text();
        return kCopyNeedsNoFetch;
    }
    // "d/" and "d/index.html" are one page in one file: whichever came
    // first brought it, and the other would only replace it with the same
    // bytes and scan the same links again. It is the file that tells, not
    // the URL: a name cut to fit may make both "d.html", and another index
    // name makes "d/index.html" a page of its own.
    if (const auto file = wholeDirectoryCopy(enclosingDirectory(record, url));
        file && *file == record.NewFile.view())
        return kCopyNeedsNoFetch;
    if (url.ends_with('/')) return kCopyMustBeFetched;
    const std::string directory = url + '/';
    if (const TableEntry* visited = tableFind(VisitedTable, directory, false); visited && visited->code() != 0) {
        const std::string saved(visited->text());
        record.NewFile = !equalsIgnoringCase(saved, directory) ? saved : directoryIndexFile(record, UrlText(url));
        return kCopyNeedsNoFetch;
    }
    // The directory's page may have come under its other URL only.
    if (const auto file = wholeDirectoryCopy(directory)) {
        record.NewFile = *file;
        return kCopyNeedsNoFetch;
    }
    return kCopyMustBeFetched;
}

std::time_t localFileTime(std::string_view path)
{
    return platform::fileModificationTime(std::string(path)).value_or(0);
}

int applyContentType(UrlRecord& record)
{
    if (record.Content.empty()) return 1;
    const std::string_view type = mediaType(record.Content);
    const int f = classifyFileType(record.NewFile);
    const int c = classifyMediaType(type);

    const std::string_view file = record.NewFile;
    const std::size_t separator = file.find_last_of("./");
    const std::size_t e = separator == std::string_view::npos ? 0 : separator;
    const std::size_t slash = type.rfind('/');
    const std::string_view subtype = slash == std::string_view::npos ? type : type.substr(slash + 1);
    if (e < file.size() && file[e] == '.' && equalsIgnoringCase(file.substr(e + 1), subtype)) return 0;

    if (c < 0 || f == c || canonicalExtension(c).empty()) return 0;

    const std::string_view index = settings.index;
    const std::size_t lastSlash = file.rfind('/');
    const std::string_view lastComponent = lastSlash == std::string_view::npos ? file : file.substr(lastSlash + 1);
    if (lastComponent == index && index.find('.') != std::string_view::npos) {
        record.NewPath.truncate(record.NewPath.view().rfind('.'));
        record.NewFile.truncate(record.NewFile.view().rfind('.'));
    }

    // Appended, not "." + std::string(...): GCC 12 at -O2 takes a literal put
    // before a temporary string for an overlapping copy (a false -Wrestrict).
    const std::string extension = std::string(".").append(canonicalExtension(c));
    // The extended name is one more claimant of its local name: another
    // URL's file may have it already ("a.html" beside "a" answered as HTML).
    // It may outgrow its field here: it is then cut to a name of its own
    // rather than into another document's.
    extendLocalNames(record, extension);
    return 0;
}

