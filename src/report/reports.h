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
// The names of the map files this run has written, local map first.
std::vector<std::string> mapFileNames();
// Writes the trailers, then closes the maps and the server and mailto logs.
void closeReportFiles();
// The trailers of closeReportFiles for a handler that ends the process:
// written with async-signal-safe calls only, after every line written so
// far (a line the signal interrupted is left out whole). Nothing is closed.
void closeReportFilesAtSignal();
// Closes every report file without trailers (a fresh start for tests).
void resetReportFiles();

// A symbolic link met below the local path where a file of the mirror (a
// copy, a map, a log or a directory on the way) was to be written, and not
// followed: one line on the screen and in each open map.
void reportLinkNotFollowed(std::string_view link);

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
