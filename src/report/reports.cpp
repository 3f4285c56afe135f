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
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/status.h"
#include "platform/beneath.h"
#include "platform/terminal.h"
#include "platform/clock.h"
#include "startup/settings.h"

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

void reportOpenFailure(const std::string& file)
{
    platform::writeError("Unable to open local map file: " + file + "\n\r");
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

int reportWriteArgs(int target, std::string_view format, std::span<const ReportArg> args)
{
    platform::BufferedFile* first = nullptr;
    platform::BufferedFile* second = nullptr;
    switch (target) {
    case LocalMap: first = &reportFiles.localMap; break;
    case RemoteMap: first = &reportFiles.remoteMap; break;
    case BothMaps:
        first = &reportFiles.localMap;
        second = &reportFiles.remoteMap;
        break;
    default: return -1;
    }
    platform::BlockOutput* to = *first ? &first->output() : nullptr;
    platform::BlockOutput* also = second && *second ? &second->output() : nullptr;
    if (!to) std::swap(to, also);
    if (!to) return target == BothMaps ? 0 : -1;

    // Made once, in the first map's block, and copied to the second's.
    const std::size_t bound = lineBound(format, args);
    char* line = to->reserve(bound);
    if (line == nullptr) {
        writeLongLine(*to, also, bound, format, args);
        return 0;
    }
    const auto length = static_cast<std::size_t>(formatLine(line, format, args) - line);
    if (also) {
        std::memcpy(also->reserve(length), line, length);
        also->commit(length);
    }
    to->commit(length);
    return 0;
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
    reportWrite(BothMaps, "<B>Started by %s</B><BR>\n<ul>\n", settings.user);
    for (const std::string& link : refused)
        if (!link.empty()) reportWrite(BothMaps, kLinkNotFollowedLine, link);
}

void closeReportFiles()
{
    reportWrite(BothMaps, "</ul>\n");
    reportFiles.localMap.close();
    reportFiles.remoteMap.close();
    settings.server_file.reset();
    settings.mailto_file.reset();
}

void closeReportFilesAtSignal()
{
    reportFiles.localMap.flushAtSignal("</ul>\n");
    reportFiles.remoteMap.flushAtSignal("</ul>\n");
}

void resetReportFiles()
{
    reportFiles.localMap.close();
    reportFiles.remoteMap.close();
    reportFiles.localMapName.clear();
    reportFiles.remoteMapName.clear();
}

std::vector<std::string> mapFileNames()
{
    std::vector<std::string> names;
    for (const std::string* name : {&reportFiles.localMapName, &reportFiles.remoteMapName})
        if (!name->empty()) names.push_back(*name);
    return names;
}

void reportLinkNotFollowed(std::string_view link)
{
    showLinkNotFollowed(link);
    reportWrite(BothMaps, kLinkNotFollowedLine, link);
}
