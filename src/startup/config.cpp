#include "startup/config.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "console/status.h"
#include "crawl/dispatch.h"
#include "platform/ascii.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "report/reports.h"
#include "restrict/keyed_table.h"
#include "startup/settings.h"
#include "url/paths.h"
#include "url/slashes.h"

namespace {

// One configuration line holds at most 255 characters; the rest of a longer
// line is read as the next line.
constexpr std::size_t kConfigLineSize = 256;

// Only "true" is true: "yes" and "on" are not.
bool isTrue(std::string_view value) { return equalsIgnoringCase(value, "true"); }

// Decimal like atoi (leading blanks, optional sign, digits, 0 without digits),
// but a number beyond the int range saturates instead of being undefined.
// A size in bytes, with an optional K, M or G (binary multiples); nothing
// when value is no such size. A size too large to hold is the largest one.
std::optional<std::int64_t> sizeValue(std::string_view value)
{
    value = trimAsciiWhite(value);
    std::size_t digits = 0;
    std::int64_t n = 0;
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9'; ++digits)
        n = n > (kLargest - 9) / 10 ? kLargest : n * 10 + (value[digits] - '0');
    if (digits == 0) return std::nullopt;
    const std::string_view unit = value.substr(digits);
    int shift = 0;
    if (unit.size() == 1) {
        const char u = asciiLower(unit.front());
        shift = u == 'k' ? 10 : u == 'm' ? 20 : u == 'g' ? 30 : -1;
    } else if (!unit.empty()) {
        shift = -1;
    }
    if (shift < 0) return std::nullopt;
    return n > (kLargest >> shift) ? kLargest : n << shift;
}

int numberValue(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size() && isAsciiWhite(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-n);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// A log below root is never opened through a symbolic link there.
platform::FileHandle openLogFile(const std::string& name, std::string_view root)
{
    std::string link;
    // Write-through, so that a run ended by a signal loses no line of it.
    platform::FileHandle log = platform::openWriteThroughBeneath(root, name, "a", &link);
    if (!link.empty()) reportLinkNotFollowed(link);
    return log;
}

// A log stream named by the configuration: any stream open before is closed;
// a file that cannot be opened leaves the log off. The local path is the one
// in force at this line; reopenLogsBelowLocalPath settles it once all lines
// are read.
void openLog(platform::FileHandle& log, std::string& logName, std::string_view name)
{
    log.reset();
    logName = name;
    log = openLogFile(logName, localDirectoryForm(settings.localpath));
}

std::string where(const std::string& file, int lineNumber)
{
    return file + " line " + std::to_string(lineNumber);
}

struct LineContext {
    const std::string& file;
    int lineNumber;
};

void applyAuthorize(std::string_view value, const LineContext& where)
{
    const std::size_t space = value.rfind(' ');
    if (space == std::string_view::npos) {
        // Name the place, never the value: it is a credential.
        logLine(kLogPlain, "Authorize in " + where.file + " line " + std::to_string(where.lineNumber) +
                               " has no space between realm and credentials; ignored");
        return;
    }
    std::string_view realm = value.substr(0, space);
    while (!realm.empty() && isAsciiWhite(realm.back())) realm.remove_suffix(1);
    // The credentials are stored as written: they are already the Base64 form
    // that the request sends after "Authorization: Basic ".
    tableAdd(RealmTable, realm, value.substr(space + 1), 2);
}

// Reads up to size - 1 characters of one line; endedAtLineFeed tells whether
// the line is complete or its remainder follows in the next read.
std::size_t readLine(std::FILE* stream, std::string& line, std::size_t size, bool& endedAtLineFeed)
{
    line.clear();
    endedAtLineFeed = false;
    int c = 0;
    while (line.size() + 1 < size && (c = std::fgetc(stream)) != EOF) {
        if (c == '\n') {
            endedAtLineFeed = true;
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    // The stored text ends at its first NUL, as a terminated buffer would.
    if (const std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    return line.size();
}

}  // namespace

int readConfigLine(std::FILE* stream, std::string& line, std::size_t size)
{
    bool endedAtLineFeed = false;
    return static_cast<int>(readLine(stream, line, size, endedAtLineFeed));
}

int readConfigFile(const std::string& name, int interactive)
{
    platform::FileHandle file = platform::openFile(name, "r");
    if (!file) {
        logLine(kLogPlain, "Unable to open environment file: " + name);
        return -1;
    }
    logLine(kLogPlain, "  Configuring from: " + name);

    std::string line;
    int lineNumber = 0;  // of the line being read, for messages
    bool lineComplete = true;
    while (!std::feof(file.get()) && !std::ferror(file.get())) {
        ++lineNumber;
        readLine(file.get(), line, kConfigLineSize, lineComplete);
        if (!lineComplete && !std::feof(file.get())) {
            // The rest of an over-long line belongs to it: read as a line of
            // its own, the tail of a comment could set a keyword.
            std::string rest;
            bool restEmpty = true;
            while (!lineComplete && !std::feof(file.get()) && !std::ferror(file.get())) {
                readLine(file.get(), rest, kConfigLineSize, lineComplete);
                restEmpty = restEmpty && rest.empty();
            }
            if (!restEmpty)
                logLine(kLogPlain, where(name, lineNumber) + " is longer than " +
                                       std::to_string(kConfigLineSize - 1) + " characters; the rest was ignored");
        }
        if (line.empty() || line[0] == '#') continue;

        // The value is taken right after the keyword as written, so a keyword
        // indented by blanks still finds its own value.
        const std::string_view text = line;
        std::size_t start = 0;
        while (start < text.size() && isAsciiWhite(text[start])) ++start;
        if (start == text.size()) continue;
        std::size_t end = start;
        while (end < text.size() && !isAsciiWhite(text[end])) ++end;
        std::string_view keyword = text.substr(start, end - start);
        if (keyword.back() == ':') keyword.remove_suffix(1);

        std::string_view value = trimAsciiWhite(text.substr(end));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);

        auto is = [&](std::string_view k) { return equalsIgnoringCase(keyword, k); };
        if (is("interactive")) {
            interactive = isTrue(value) ? 1 : 0;
        } else if (is("index")) {
            // An empty index name would make local names end in "/".
            if (value.empty())
                logLine(kLogPlain, "index in " + where(name, lineNumber) + " has no value; ignored");
            else
                settings.index = value;
        } else if (is("ismap")) {
            settings.ismap = value;
        } else if (is("maptype")) {
            settings.maptype = equalsIgnoringCase(value, "cern") ? 2 : 1;
        } else if (is("user")) {
            settings.user = value;
        } else if (is("localpath")) {
            settings.setLocalpath(localDirectoryForm(value));
        } else if (is("restricthost")) {
            settings.restricthost = isTrue(value) ? "yes" : "no";
        } else if (is("restrictpath")) {
            settings.restrictpath = value;
        } else if (is("restrictdepth")) {
            settings.restrictdepth = numberValue(value);
        } else if (is("removerestricted")) {
            settings.removerestricted = isTrue(value) ? 1 : 0;
        } else if (is("sleep")) {
            settings.sleep = numberValue(value);
        } else if (is("maxsize")) {
            if (const std::optional<std::int64_t> bytes = sizeValue(value))
                settings.maxsize = *bytes;
            else
                logLine(kLogPlain, "maxsize in " + where(name, lineNumber) + " is not a size; " +
                                       std::to_string(settings.maxsize) + " kept");
        } else if (is("maxtime")) {
            settings.maxtime = std::max(0, numberValue(value));
        } else if (is("remotemapping")) {
            settings.remotemapping = isTrue(value) ? 1 : 0;
        } else if (is("fileoverwrite")) {
            const char first = value.empty() ? '\0' : asciiLower(value.front());
            settings.fileoverwrite = first == 't' ? 2 : first == 'm' ? 1 : 0;
        } else if (is("Fatformat")) {
            settings.Fatformat = isTrue(value) ? 1 : 0;
        } else if (is("proxyhost")) {
            settings.proxyhost = value;
            settings.proxyhostlength = static_cast<std::int32_t>(settings.proxyhost.size());
        } else if (is("proxyport")) {
            settings.proxyport = numberValue(value);
        } else if (is("exclusion")) {
            settings.exclusion = isTrue(value) ? 1 : 0;
        } else if (is("allow") || is("deny")) {
            // An empty rule is a prefix of every URL: one stray "deny" line
            // would deny the whole crawl.
            if (value.empty())
                logLine(kLogPlain, std::string(keyword) + " in " + where(name, lineNumber) + " has no value; ignored");
            else
                tableAdd(RestrictionList, value, value, is("allow") ? Allow : Deny);
        } else if (is("add")) {
            std::string url(value);
            convertSlashes(url, '/');
            dispatchStartingUrl(url);
        } else if (is("server-file")) {
            openLog(settings.server_file, settings.server_file_name, value);
            logFileOpened(LogFile::Server, value);
        } else if (is("mailto-file")) {
            openLog(settings.mailto_file, settings.mailto_file_name, value);
            logFileOpened(LogFile::Mailto, value);
        } else if (is("spoof")) {
            settings.spoof = value;
        } else if (is("Command_default")) {
            settings.Command[0] = value;
        } else if (is("Command_html")) {
            settings.Command[1] = value;
        } else if (is("Command_image")) {
            settings.Command[2] = value;
        } else if (is("Command_map")) {
            settings.Command[3] = value;
        } else if (is("Authorize")) {
            applyAuthorize(value, LineContext{name, lineNumber});
        }
    }
    return interactive;
}

void reopenLogsBelowLocalPath()
{
    const std::string_view root = settings.localpath.view();
    struct Log {
        platform::FileHandle* file;
        const std::string* name;
        LogFile which;
    };
    for (const Log log : {Log{&settings.server_file, &settings.server_file_name, LogFile::Server},
                          Log{&settings.mailto_file, &settings.mailto_file_name, LogFile::Mailto}}) {
        if (!*log.file || !platform::pathBelow(root, *log.name)) continue;
        log.file->reset();
        *log.file = openLogFile(*log.name, root);
        logFileOpened(log.which, *log.name);
    }
}
