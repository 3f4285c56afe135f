#include "report/reports.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <ctime>
#include <cerrno>
#include <string>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/status.h"
#include "platform/beneath.h"
#include "platform/terminal.h"
#include "platform/clock.h"
#include "core/settings.h"

ReportFiles reportFiles;

namespace {

// Texts inserted into a map come from crawled sites (URLs, host names,
// robots.txt and imagemap lines, header values); escaped, a crafted one shows
// as text instead of becoming markup or script in the user's browser. A text
// without these four characters is inserted exactly as it is.
constexpr std::string_view kEntities[] = {{}, "&amp;", "&lt;", "&gt;", "&quot;"};
constexpr std::size_t kLongestEntity = 6;

constexpr std::array<unsigned char, 256> entityTable()
{
    std::array<unsigned char, 256> table{};
    table[static_cast<unsigned char>('&')] = 1;
    table[static_cast<unsigned char>('<')] = 2;
    table[static_cast<unsigned char>('>')] = 3;
    table[static_cast<unsigned char>('"')] = 4;
    return table;
}
constexpr std::array<unsigned char, 256> kEntityOf = entityTable();

// The position of the first special character in text from `from`, or the
// size of text.
std::size_t nextSpecial(std::string_view text, std::size_t from)
{
#if defined(__SSE2__)
    // Every map line's URLs are looked through whole, two lines for each link
    // found: sixteen bytes at a time, the byte loop's ~69 M instructions of a
    // 2,000-page run become ~22 M.
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i quot = _mm_set1_epi8('"');
    for (; from + 16 <= text.size(); from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quot)));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return from + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    while (from < text.size() && kEntityOf[static_cast<unsigned char>(text[from])] == 0) ++from;
    return from;
}

// The line is made in place, in the map's own block, so a caller must give
// room for the longest it can become (lineBound).
char* putEscaped(char* out, std::string_view text)
{
    std::size_t done = 0;
    for (std::size_t special = nextSpecial(text, 0); special < text.size(); special = nextSpecial(text, done)) {
        std::memcpy(out, text.data() + done, special - done);
        out += special - done;
        const std::string_view entity = kEntities[kEntityOf[static_cast<unsigned char>(text[special])]];
        std::memcpy(out, entity.data(), entity.size());
        out += entity.size();
        done = special + 1;
    }
    std::memcpy(out, text.data() + done, text.size() - done);
    return out + (text.size() - done);
}

constexpr std::size_t kLongestNumber = std::numeric_limits<long>::digits10 + 2;  // digits and a sign

char* putArg(char* out, const ReportArg& arg)
{
    if (const auto* text = std::get_if<std::string_view>(&arg)) return putEscaped(out, *text);
    return std::to_chars(out, out + kLongestNumber, std::get<long>(arg)).ptr;
}

// No map line is longer than this: every format byte kept at most once,
// every text byte escaped into at most an entity, every number at its widest.
std::size_t lineBound(std::string_view format, std::span<const ReportArg> args)
{
    std::size_t bound = format.size();
    for (const ReportArg& arg : args) {
        const auto* text = std::get_if<std::string_view>(&arg);
        bound += text ? text->size() * kLongestEntity : kLongestNumber;
    }
    return bound;
}

// The map line: format with its conversions filled from args in order. A
// conversion without an argument inserts nothing; any other "%" sequence is
// kept as written. Returns the end of the line written at out.
char* formatLine(char* out, std::string_view format, std::span<const ReportArg> args)
{
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t percent = std::min(format.find('%', i), format.size());
        std::memcpy(out, format.data() + i, percent - i);
        out += percent - i;
        i = percent;
        if (i == format.size()) break;
        if (i + 1 == format.size()) {
            *out++ = '%';
            break;
        }
        std::size_t j = i + 1;
        if (format[j] == '%') {
            *out++ = '%';
            i = j + 1;
            continue;
        }
        if (format[j] == 'l' && j + 1 < format.size()) ++j;
        const char conversion = format[j];
        if (conversion != 's' && conversion != 'd' && conversion != 'i' && conversion != 'u') {
            *out++ = '%';
            ++i;
            continue;
        }
        if (next < args.size()) out = putArg(out, args[next++]);
        i = j + 1;
    }
    return out;
}

// The lists open in a map: the <ul> of its entries, opened with its
// headings, and the <ol> of each entry's links. Both end tags have one
// length, so the ends of any lists open are a piece of one constant, which a
// handler can write as it is.
constexpr std::string_view kListEnds = "</ol>\n</ol>\n</ol>\n</ol>\n</ol>\n</ol>\n</ol>\n</ul>\n";
constexpr std::size_t kListEndLength = 6;
constexpr int kMostEntryLists = static_cast<int>(kListEnds.size() / kListEndLength) - 1;
static_assert(kListEnds.size() % kListEndLength == 0);

enum class ListChange { None, OpenFrame, OpenEntry, CloseEntry, CloseAll };

struct MapState {
    bool frameOpen = false;  // the <ul>
    int entryLists = 0;      // the <ol>s open inside it
    bool failed = false;     // a write failed: reported, and the map is not named as written
};
std::array<MapState, 2> mapStates;  // LocalMap, RemoteMap

// Every file that could not be written, by name: counted once each.
std::unordered_set<std::string> unwrittenFiles;
std::array<std::string, 2> logNames;  // LogFile::Server, LogFile::Mailto

std::string_view listEnds(const MapState& state)
{
    const std::size_t entries = static_cast<std::size_t>(state.entryLists) * kListEndLength;
    if (!state.frameOpen) return kListEnds.substr(0, entries);
    return kListEnds.substr(kListEnds.size() - entries - kListEndLength);
}

// Whether change applies to the map as it stands; an end of a list that is
// not open, or a list deeper than the ends can close, is not written.
bool applies(const MapState& state, ListChange change)
{
    switch (change) {
    case ListChange::OpenEntry: return state.entryLists < kMostEntryLists;
    case ListChange::CloseEntry: return state.entryLists > 0;
    default: return true;
    }
}

void apply(MapState& state, ListChange change)
{
    switch (change) {
    case ListChange::None: break;
    case ListChange::OpenFrame: state.frameOpen = true; break;
    case ListChange::OpenEntry: ++state.entryLists; break;
    case ListChange::CloseEntry: --state.entryLists; break;
    case ListChange::CloseAll:
        state.frameOpen = false;
        state.entryLists = 0;
        break;
    }
}

platform::BufferedFile& mapFile(int which) { return which == LocalMap ? reportFiles.localMap : reportFiles.remoteMap; }
const std::string& mapName(int which)
{
    return which == LocalMap ? reportFiles.localMapName : reportFiles.remoteMapName;
}

// The map's line of length n, made at reserve's pointer, becomes a unit; a
// line that changes the lists open carries their new ends with it.
void commitLine(int which, std::size_t n, ListChange change)
{
    platform::BlockOutput& out = mapFile(which).output();
    if (change == ListChange::None) {
        out.commit(n);
        return;
    }
    MapState& state = mapStates[static_cast<std::size_t>(which)];
    apply(state, change);
    out.commit(n, listEnds(state));
}

std::string reasonOf(int error) { return std::strerror(error != 0 ? error : EIO); }

void reportMapFailure(int which, int error)
{
    MapState& state = mapStates[static_cast<std::size_t>(which)];
    if (state.failed) return;
    state.failed = true;
    const std::string& name = mapName(which);
    countUnwrittenFile(name);
    const std::string reason = reasonOf(error);
    platform::writeError("  *** ERROR: Unable to write to map file \"" + safeForTerminal(name) + "\": " + reason +
                         "\n\r");
    // Told in the other map while its list is open: never after its end.
    const int other = which == LocalMap ? RemoteMap : LocalMap;
    if (mapStates[static_cast<std::size_t>(other)].frameOpen)
        reportWrite(other, "<BR>ERROR: unable to write to file %s: %s<BR>\n", name, reason);
}

// A failed write of the map's blocks is reported the first time it is seen.
void noticeFailure(int which)
{
    if (const int error = mapFile(which).output().error(); error != 0) reportMapFailure(which, error);
}

// A line longer than a block (none that the crawl writes comes near) is
// made in a string of its own.
void writeLongLine(platform::BlockOutput& first, platform::BlockOutput* second, std::size_t bound,
                   std::string_view format, std::span<const ReportArg> args)
{
    std::string line(bound, '\0');
    line.resize(static_cast<std::size_t>(formatLine(line.data(), format, args) - line.data()));
    first.write(line);
    if (second) second->write(line);
}

// Whether map is one of target's and open.
bool openIn(int map, int target) { return (target == map || target == BothMaps) && mapFile(map); }

// reportWriteArgs, with the change the line makes to the lists open.
int writeLine(int target, std::string_view format, std::span<const ReportArg> args, ListChange change)
{
    if (target != LocalMap && target != RemoteMap && target != BothMaps) return -1;
    int first = -1;
    int second = -1;
    if (openIn(LocalMap, target)) first = LocalMap;
    if (openIn(RemoteMap, target)) (first < 0 ? first : second) = RemoteMap;
    if (first < 0) return target == BothMaps ? 0 : -1;
    platform::BlockOutput& to = mapFile(first).output();
    platform::BlockOutput* also = second >= 0 ? &mapFile(second).output() : nullptr;

    // Made once, in the first map's block, and copied to the second's.
    const std::size_t bound = lineBound(format, args);
    if (char* line = to.reserve(bound)) {
        const auto length = static_cast<std::size_t>(formatLine(line, format, args) - line);
        if (also) {
            std::memcpy(also->reserve(length), line, length);
            commitLine(second, length, change);
        }
        commitLine(first, length, change);
    } else {
        writeLongLine(to, also, bound, format, args);
    }
    noticeFailure(first);
    if (second >= 0) noticeFailure(second);
    return 0;
}

// A list mark for each open map of target whose lists it fits.
void writeListMark(int target, std::string_view mark, ListChange change)
{
    for (const int map : {LocalMap, RemoteMap})
        if (openIn(map, target) && applies(mapStates[static_cast<std::size_t>(map)], change))
            writeLine(map, mark, {}, change);
}

void reportOpenFailure(const std::string& file)
{
    platform::writeError("Unable to open local map file: " + file + "\n\r");
    countUnwrittenFile(file);
}

platform::FileHandle& logOf(LogFile log) { return log == LogFile::Server ? settings.server_file : settings.mailto_file; }

std::string logNameOf(LogFile log)
{
    const std::string& name = logNames[log == LogFile::Server ? 0 : 1];
    if (!name.empty()) return name;
    return log == LogFile::Server ? "server-file" : "mailto-file";
}

void reportLogFailure(LogFile log, std::string_view doing, int error)
{
    const std::string name = logNameOf(log);
    const std::string reason = reasonOf(error);
    countUnwrittenFile(name);
    platform::writeError("  *** ERROR: Unable to " + std::string(doing) + " file \"" + safeForTerminal(name) +
                         "\": " + reason + "\n\r");
    reportWrite(BothMaps, "<BR>ERROR: unable to write to file %s: %s<BR>\n", name, reason);
}

void closeLog(LogFile log)
{
    platform::FileHandle& file = logOf(log);
    if (!file) return;
    if (std::fclose(file.release()) != 0) reportLogFailure(log, "write to", errno);
}

constexpr std::string_view kLinkNotFollowedLine = "<br>Symbolic link not followed: %s\n";

void showLinkNotFollowed(std::string_view link)
{
    logLine(kLogPlain, "  *** Symbolic link not followed: \"" + std::string(link) + "\"");
}

// A map of the mirror is never written through a symbolic link below the
// local path: the link would put it over any file the user may write. The
// link met is shown at once and kept in refused for the maps' headings.
platform::FileHandle openMap(const std::string& name, std::string& refused)
{
    platform::FileHandle map = platform::openFileBeneath(settings.localpath.view(), name, "w", &refused);
    if (!refused.empty()) showLinkNotFollowed(refused);
    return map;
}

std::string startTime()
{
    const std::time_t t = platform::now();
    const std::tm* local = std::localtime(&t);
    if (!local) return {};
    char text[80];
    const std::size_t n = std::strftime(text, sizeof text, "%H:%M:%S on %A, %d %B %Y", local);
    return std::string(text, n);
}

}  // namespace

std::string htmlEscaped(std::string_view text)
{
    // An empty view may have no text to copy from at all.
    if (text.empty()) return {};
    std::string escaped(text.size() * kLongestEntity, '\0');
    escaped.resize(static_cast<std::size_t>(putEscaped(escaped.data(), text) - escaped.data()));
    return escaped;
}

int reportWriteArgs(int target, std::string_view format, std::span<const ReportArg> args)
{
    return writeLine(target, format, args, ListChange::None);
}

void reportOpenList(int target) { writeListMark(target, "<ol>\n", ListChange::OpenEntry); }
void reportCloseList(int target) { writeListMark(target, "</ol>\n", ListChange::CloseEntry); }

void countUnwrittenFile(std::string_view name) { unwrittenFiles.emplace(name); }
std::size_t unwrittenFileCount() { return unwrittenFiles.size(); }

void forgetUnwrittenFiles()
{
    unwrittenFiles.clear();
    for (std::string& name : logNames) name.clear();
}

void logFileOpened(LogFile log, std::string_view name)
{
    const int error = errno;
    logNames[log == LogFile::Server ? 0 : 1] = name;
    if (!logOf(log)) reportLogFailure(log, "open", error);
}

void writeLogLine(LogFile log, std::string_view line)
{
    platform::FileHandle& file = logOf(log);
    if (!file) return;
    if (std::fwrite(line.data(), 1, line.size(), file.get()) == line.size() && std::fflush(file.get()) == 0) return;
    const int error = errno;
    file.reset();
    reportLogFailure(log, "write to", error);
}

void openReportFiles(const MapFiles& files)
{
    resetReportFiles();
    std::string refused[2];  // a link met in a map's place, local and remote

    const std::string& localName = files.localName;
    if (storesDocuments()) {
        if (files.makeDirectories(localName) == 0) reportFiles.localMap.open(openMap(localName, refused[0]));
        if (!reportFiles.localMap) reportOpenFailure(localName);
        else reportFiles.localMapName = localName;
    }
    logLine(kLogPlain, reportFiles.localMap ? "Creating: Local map file: " + localName : std::string());

    const std::string& remoteName = files.remoteName;
    if (settings.remotemapping) {
        // Opened whatever the directories' answer: without them the open
        // fails, and says so.
        files.makeDirectories(remoteName);
        reportFiles.remoteMap.open(openMap(remoteName, refused[1]));
        if (!reportFiles.remoteMap) reportOpenFailure(remoteName);
        else reportFiles.remoteMapName = remoteName;
        logLine(kLogPlain, reportFiles.remoteMap ? "Creating: Remote map file: " + remoteName : std::string());
    }

    const std::string started = startTime();
    reportWrite(LocalMap, "<H1>%s</H1>\n<H2>Downloads from %s</H2>\n", settings.programid, started);
    reportWrite(RemoteMap, "<H1>%s</H1>\n<H2>Remote site(s) mapping from %s</H2>\n", settings.programid, started);
    const ReportArg user[] = {settings.user.view()};
    writeLine(BothMaps, "<B>Started by %s</B><BR>\n<ul>\n", user, ListChange::OpenFrame);
    for (const std::string& link : refused)
        if (!link.empty()) reportWrite(BothMaps, kLinkNotFollowedLine, link);
}

void closeReportFiles()
{
    // The logs first: a failure there still gets its line in the maps.
    closeLog(LogFile::Server);
    closeLog(LogFile::Mailto);
    // Written out while both lists are open, so that the one can tell of
    // the other.
    for (const int map : {LocalMap, RemoteMap}) {
        if (!mapFile(map)) continue;
        mapFile(map).output().flush();
        noticeFailure(map);
    }
    for (const int map : {LocalMap, RemoteMap})
        if (mapFile(map)) writeLine(map, listEnds(mapStates[static_cast<std::size_t>(map)]), {}, ListChange::CloseAll);
    for (const int map : {LocalMap, RemoteMap})
        if (const int error = mapFile(map).close(); error != 0) reportMapFailure(map, error);
}

void closeReportFilesAtSignal()
{
    reportFiles.localMap.flushAtSignal();
    reportFiles.remoteMap.flushAtSignal();
}

void resetReportFiles()
{
    reportFiles.localMap.close();
    reportFiles.remoteMap.close();
    reportFiles.localMapName.clear();
    reportFiles.remoteMapName.clear();
    mapStates = {};
}

std::vector<std::string> mapFileNames()
{
    std::vector<std::string> names;
    for (const int map : {LocalMap, RemoteMap})
        if (!mapName(map).empty() && !mapStates[static_cast<std::size_t>(map)].failed) names.push_back(mapName(map));
    return names;
}

void reportLinkNotFollowed(std::string_view link)
{
    showLinkNotFollowed(link);
    reportWrite(BothMaps, kLinkNotFollowedLine, link);
}
