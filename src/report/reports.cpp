#include "report/reports.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "console/status.h"
#include "platform/terminal.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "startup/settings.h"
#include "store/directories.h"
#include "store/local_names.h"

ReportFiles reportFiles;

namespace {

// Texts inserted into a map come from crawled sites (URLs, host names,
// robots.txt and imagemap lines, header values); escaped, a crafted one shows
// as text instead of becoming markup or script in the user's browser. A text
// without these four characters is inserted exactly as it is.
void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

void appendArg(std::string& out, const ReportArg& arg)
{
    if (const auto* text = std::get_if<std::string_view>(&arg))
        appendEscaped(out, *text);
    else
        out += std::to_string(std::get<long>(arg));
}

// The map line: format with its conversions filled from args in order. A
// conversion without an argument inserts nothing; any other "%" sequence is
// kept as written.
std::string formatLine(std::string_view format, std::span<const ReportArg> args)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        if (format[j] == 'l' && j + 1 < format.size()) ++j;
        const char conversion = format[j];
        if (conversion != 's' && conversion != 'd' && conversion != 'i' && conversion != 'u') {
            out += '%';
            continue;
        }
        if (next < args.size()) appendArg(out, args[next++]);
        i = j;
    }
    return out;
}

void writeTo(const platform::FileHandle& file, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), file.get());
}

constexpr std::string_view kLocalMapPrefix = "loc";
constexpr std::string_view kRemoteMapPrefix = "map";

// The file name of a map: prefix and the index name in local form, placed
// under localpath when there is one.
Text<256> mapFileName(std::string_view prefix)
{
    Text<256> name(prefix);
    name += settings.index;
    Text<256> file;
    if (storesDocuments()) {
        file = settings.localpath;
        file += "/";
    }
    file += mapPath(name.view());
    return file;
}

void reportOpenFailure(const Text<256>& file)
{
    platform::writeError("Unable to open local map file: " + file.str() + "\n\r");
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
    platform::FileHandle* first = nullptr;
    platform::FileHandle* second = nullptr;
    switch (target) {
    case LocalMap: first = &reportFiles.localMap; break;
    case RemoteMap: first = &reportFiles.remoteMap; break;
    case BothMaps:
        first = &reportFiles.localMap;
        second = &reportFiles.remoteMap;
        break;
    default: return -1;
    }
    const bool any = *first || (second && *second);
    if (!any) return target == BothMaps ? 0 : -1;
    const std::string line = formatLine(format, args);
    if (*first) writeTo(*first, line);
    if (second && *second) writeTo(*second, line);
    return 0;
}

std::size_t mapFileNameLength()
{
    const std::string index = settings.index.str();
    return std::max(firstLocalNameLength(std::string(kLocalMapPrefix) + index),
                    firstLocalNameLength(std::string(kRemoteMapPrefix) + index));
}

void openReportFiles()
{
    resetReportFiles();

    // The maps keep no stream buffer (closeReportFilesAtSignal).
    const Text<256> localName = mapFileName(kLocalMapPrefix);
    if (storesDocuments()) {
        if (makeDirectories(localName) == 0) reportFiles.localMap = platform::openWriteThrough(localName.str(), "w");
        if (!reportFiles.localMap) reportOpenFailure(localName);
        else reportFiles.localMapName = localName.str();
    }
    logLine(kLogPlain, reportFiles.localMap ? "Creating: Local map file: " + localName.str() : std::string());

    const Text<256> remoteName = mapFileName(kRemoteMapPrefix);
    if (settings.remotemapping) {
        makeDirectories(remoteName);
        reportFiles.remoteMap = platform::openWriteThrough(remoteName.str(), "w");
        if (!reportFiles.remoteMap) reportOpenFailure(remoteName);
        else reportFiles.remoteMapName = remoteName.str();
        logLine(kLogPlain, reportFiles.remoteMap ? "Creating: Remote map file: " + remoteName.str() : std::string());
    }

    const std::string started = startTime();
    reportWrite(LocalMap, "<H1>%s</H1>\n<H2>Downloads from %s</H2>\n", settings.programid, started);
    reportWrite(RemoteMap, "<H1>%s</H1>\n<H2>Remote site(s) mapping from %s</H2>\n", settings.programid, started);
    reportWrite(BothMaps, "<B>Started by %s</B><BR>\n<ul>\n", settings.user);
}

void closeReportFiles()
{
    reportWrite(BothMaps, "</ul>\n");
    reportFiles.localMap.reset();
    reportFiles.remoteMap.reset();
    settings.server_file.reset();
    settings.mailto_file.reset();
}

void closeReportFilesAtSignal()
{
    platform::writeAtSignal(reportFiles.localMap.get(), "</ul>\n");
    platform::writeAtSignal(reportFiles.remoteMap.get(), "</ul>\n");
}

void resetReportFiles()
{
    reportFiles.localMap.reset();
    reportFiles.remoteMap.reset();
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
