#pragma once
// The two HTML map files (a local map linking to the downloaded copies, a
// remote map linking to the remote URLs) and the closing of the server and
// mailto logs. Every other concern adds map entries through reportWrite,
// which escapes the texts it inserts, because they come from crawled sites
// and the maps are opened in a browser.

#include <cstddef>
#include <span>
#include <string>
#include <vector>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/block_output.h"

// Map targets of reportWrite.
enum ReportTarget : int { LocalMap = 0, RemoteMap = 1, BothMaps = 2 };

// The open map files; a closed one is a map that is not being written. Each
// holds its lines in a block of its own: flushedStream() shows a reader all
// of them. The server and mailto logs live in settings.server_file/mailto_file.
struct ReportFiles {
    platform::BufferedFile localMap;
    platform::BufferedFile remoteMap;
    std::string localMapName;   // the file names, once opened
    std::string remoteMapName;
};
extern ReportFiles reportFiles;

// Where the maps are written, and how the directories on the way to them are
// made. Both belong to the mirror, whose rules name and place its files and
// report a directory that cannot be made (store/map_files.h gives them), so
// this leaf knows neither.
struct MapFiles {
    std::string localName;
    std::string remoteName;
    // Makes the missing directories on the way to a map's file; 0 when they
    // are all there. Required.
    int (*makeDirectories)(std::string_view path) = nullptr;
};

// Opens the maps as the settings ask (the local map when documents are
// stored, the remote map when remotemapping is on) at the names given, each
// after its directories are made, reports each on the screen and writes
// headings.
void openReportFiles(const MapFiles& files);
// The names of the map files this run has written, local map first; a map
// whose writing failed is not among them.
std::vector<std::string> mapFileNames();
// Closes the server and mailto logs, then writes the maps' trailers (the end
// of every list still open) and closes the maps. A failure on the way is
// reported and counted as any other.
void closeReportFiles();
// The trailers of closeReportFiles for a handler that ends the process:
// written with async-signal-safe calls only, after every line written so
// far (a line the signal interrupted is left out whole), closing every list
// those lines left open. Nothing is closed.
void closeReportFilesAtSignal();
// Closes every report file without trailers and forgets the failures
// counted (a fresh start for tests).
void resetReportFiles();

// A symbolic link met below the local path where a file of the mirror (a
// copy, a map, a log or a directory on the way) was to be written, and not
// followed: one line on the screen and in each open map.
void reportLinkNotFollowed(std::string_view link);

// The lists of a map entry: every "<ol>" of the maps is opened and closed
// through these, so that whatever ends the run (closeReportFiles, or
// closeReportFilesAtSignal at any moment) closes the lists left open. An
// end without a list open writes nothing.
void reportOpenList(int target);
void reportCloseList(int target);

// Files this run could not write: local copies, maps, logs. Each is counted
// once, however often it failed; a run that has any ends with an exit status
// of its own, and its closing summary counts them.
void countUnwrittenFile(std::string_view name);
std::size_t unwrittenFileCount();
// Forgets the files counted and the logs' names (a fresh start for tests).
void forgetUnwrittenFiles();

// The server and mailto logs (settings.server_file, settings.mailto_file).
enum class LogFile { Server, Mailto };
// Tells report/ the log's file name, once its open was tried (the log is
// open now or not): a log that could not be opened is reported with the
// system's reason (errno) and counted.
void logFileOpened(LogFile log, std::string_view name);
// Writes one line (its "\n" included) to the log when it is open. A write
// that fails is reported with its reason on the screen and in the maps and
// counted, and the log is closed: the run goes on without it.
void writeLogLine(LogFile log, std::string_view line);

// text with "&", "<", ">" and '"' written as entities, as a map line
// inserts it: safe in an element's text and in a quoted attribute value.
std::string htmlEscaped(std::string_view text);

// One argument of a map line: a text (inserted HTML-escaped) or a number.
using ReportArg = std::variant<std::string_view, long>;

// Writes format to the target with its conversions ("%s", "%d", "%ld", "%%")
// filled from args in order. 0 when written; -1 when the target map is not
// open or the target is not one of the three. BothMaps writes to each open
// map, local first, and always answers 0.
int reportWriteArgs(int target, std::string_view format, std::span<const ReportArg> args);

namespace report_detail {
template <typename T>
ReportArg toArg(const T& value)
{
    if constexpr (std::is_integral_v<T>)
        return static_cast<long>(value);
    else
        return std::string_view(value);
}
}  // namespace report_detail

// reportWrite(target, format) / (target, format, a) / (target, format, a, b);
// a and b may be any text (std::string, Text<N>, string literal) or integer.
template <typename... Args>
int reportWrite(int target, std::string_view format, const Args&... args)
{
    static_assert(sizeof...(Args) <= 2, "a map line takes at most two arguments");
    if constexpr (sizeof...(Args) == 0) {
        return reportWriteArgs(target, format, {});
    } else {
        const ReportArg list[] = {report_detail::toArg(args)...};
        return reportWriteArgs(target, format, list);
    }
}
