#include "startup/config.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/status.h"
#include "core/decimal.h"
#include "core/settings.h"
#include "core/whole_line.h"
#include "core/slashes.h"
#include "crawl/dispatch.h"
#include "platform/ascii.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "report/reports.h"
#include "tables/keyed_table.h"
#include "url/paths.h"

namespace {

// A line may be as long as a command template needs, but not endless: a
// file that is no configuration (a binary named by mistake) is not taken
// into memory as one line. A longer line is refused whole.
constexpr std::size_t kConfigLineLimit = 64 * 1024;

// A starting URL is held as the answer to the start-up question is: a
// longer one would be crawled cut, as another URL.
constexpr std::size_t kLongestStartingUrl = 255;

// An unknown keyword shown in a warning is cut here: it may be a whole line.
constexpr std::size_t kShownKeyword = 40;

// An unknown keyword within this many edits (a letter left out, added,
// changed, or two letters swapped) of a known one is taken for a slip, and
// the known one is named; a keyword this short or shorter allows one edit.
constexpr std::size_t kCloseEdits = 2;
constexpr std::size_t kShortKeyword = 4;

// Only "true" is true: "yes" and "on" are not.
bool isTrue(std::string_view value) { return equalsIgnoringCase(value, "true"); }

// A size in bytes, with an optional K, M or G (binary multiples); nothing
// when value is no such size. A size too large to hold is the largest one.
std::optional<std::int64_t> sizeValue(std::string_view value)
{
    value = trimAsciiWhite(value);
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    // Digits are believed while one more could follow without overflow: a
    // value above this one is taken for the largest.
    constexpr std::uint64_t kExact = (kLargest - 9) / 10 * 10 + 9;
    const Decimal read = readDecimal(value, {.limit = kExact});
    if (read.digits == 0) return std::nullopt;
    const std::int64_t n = read.overflow ? kLargest : static_cast<std::int64_t>(read.magnitude);
    const std::string_view unit = value.substr(read.length);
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

// Decimal like atoi (leading blanks, optional sign, digits, 0 without digits),
// but a number beyond the int range saturates instead of being undefined.
int numberValue(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size() && isAsciiWhite(value[i])) ++i;
    const Decimal read = readDecimal(value.substr(i), {.sign = true, .limit = static_cast<std::uint64_t>(INT_MAX) + 1});
    const auto n = static_cast<long long>(read.magnitude);
    if (read.negative) return static_cast<int>(-n);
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

// Whether value is a number written whole: an optional sign and digits.
bool isWholeNumber(std::string_view value)
{
    return readDecimal(value, {.sign = true}).isAllOf(value);
}

// Edits (insertions, deletions, changes, swaps of neighbours) that make a
// into b, letter case ignored.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // d(i, j): the edits that make the first i letters of a into the first j of b.
    const std::size_t width = b.size() + 1;
    std::vector<std::size_t> table((a.size() + 1) * width);
    auto d = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * width + j]; };
    for (std::size_t i = 0; i <= a.size(); ++i) d(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = asciiLower(a[i - 1]) == asciiLower(b[j - 1]);
            d(i, j) = std::min({d(i - 1, j) + 1, d(i, j - 1) + 1, d(i - 1, j - 1) + (same ? 0 : 1)});
            if (i > 1 && j > 1 && asciiLower(a[i - 1]) == asciiLower(b[j - 2]) &&
                asciiLower(a[i - 2]) == asciiLower(b[j - 1]))
                d(i, j) = std::min(d(i, j), d(i - 2, j - 2) + 1);
        }
    }
    return d(a.size(), b.size());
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


std::string where(const std::string& file, int lineNumber) { return file + " line " + std::to_string(lineNumber); }
std::string where(const ConfigContext& at) { return where(at.file, at.lineNumber); }

// "KEYWORD in FILE line N", the start of most warnings.
std::string subject(const ConfigContext& at) { return std::string(at.keyword) + " in " + where(at); }

// What the configuration ignores or reads otherwise than it may look. A
// screen shows it in the screen log while the files are read; plain output
// (a file, a pipe: an unattended run) is read afterwards if at all, so there
// it goes to standard error with the run's other start-up messages.
void warn(std::string_view text)
{
    if (platform::termControlSequences())
        logLine(kLogPlain, text);
    else
        platform::writeError(safeForTerminal(text) + "\n\r");
}

// A value longer than its field is refused whole: cut, a command would be
// another command, a host name another host.
bool fits(std::string_view value, std::size_t capacity, const ConfigContext& at)
{
    if (value.size() <= capacity) return true;
    warn(subject(at) + " is longer than " + std::to_string(capacity) + " characters; ignored, the earlier value stays");
    return false;
}

template <std::size_t N>
void setText(Text<N>& field, std::string_view value, const ConfigContext& at)
{
    if (fits(value, Text<N>::capacity, at)) field = value;
}

// Only "true" is true; a word that is neither is read as false, and said.
bool flagValue(std::string_view value, const ConfigContext& at)
{
    if (!isTrue(value) && !equalsIgnoringCase(value, "false"))
        warn(subject(at) + " is neither true nor false; read as false");
    return isTrue(value);
}

// A number read as atoi reads it, with a warning when the value is more or
// less than a number ("two" is 0, which for a limit means none).
int numberSetting(std::string_view value, const ConfigContext& at)
{
    const int n = numberValue(value);
    if (!isWholeNumber(value)) warn(subject(at) + " is not a number; read as " + std::to_string(n));
    return n;
}

// A port outside 1-65535 would be cut to another one, the proxy's port to
// some other server's: it is refused, and the earlier one stays.
void applyProxyport(std::string_view value, const ConfigContext& at)
{
    const int port = numberSetting(value, at);
    if (port < 1 || port > 65535) {
        warn(subject(at) + " is not a port from 1 to 65535; ignored, the earlier value stays");
        return;
    }
    settings.proxyport = port;
}

void applyAuthorize(std::string_view value, const ConfigContext& at)
{
    const std::size_t space = value.rfind(' ');
    if (space == std::string_view::npos) {
        // Name the place, never the value: it is a credential.
        warn(subject(at) + " has no space between realm and credentials; ignored");
        return;
    }
    std::string_view realm = value.substr(0, space);
    while (!realm.empty() && isAsciiWhite(realm.back())) realm.remove_suffix(1);
    // The credentials are stored as written: they are already the Base64 form
    // that the request sends after "Authorization: Basic ".
    tableAdd(RealmTable, realm, value.substr(space + 1), 2);
}

// Where an empty value would do harm: an empty rule is a prefix of every
// URL (one stray "deny" line would deny the whole crawl), an empty index
// name would make local names end in "/".
bool hasValue(std::string_view value, const ConfigContext& at)
{
    if (!value.empty()) return true;
    warn(subject(at) + " has no value; ignored");
    return false;
}

// A starting URL is dispatched at once, with the settings and rules so far.
void applyAdd(std::string_view value, const ConfigContext& at)
{
    if (value.size() > kLongestStartingUrl) {
        warn(subject(at) + " is longer than " + std::to_string(kLongestStartingUrl) + " characters; ignored");
        return;
    }
    std::string url(value);
    convertSlashes(url, '/');
    dispatchStartingUrl(url);
}

void applyLocalpath(std::string_view value, const ConfigContext& at)
{
    const std::string path = localDirectoryForm(value);
    if (fits(path, decltype(settings.localpath)::capacity, at)) settings.setLocalpath(path);
}

// Only the first letter counts: t(rue), m(odified), anything else.
void applyFileoverwrite(std::string_view value, const ConfigContext&)
{
    const char first = value.empty() ? '\0' : asciiLower(value.front());
    settings.fileoverwrite = first == 't' ? 2 : first == 'm' ? 1 : 0;
}

void applyProxyhost(std::string_view value, const ConfigContext& at)
{
    setText(settings.proxyhost, value, at);
    settings.proxyhostlength = static_cast<std::int32_t>(settings.proxyhost.size());
}

void addRule(std::string_view value, const ConfigContext& at, std::int32_t code)
{
    if (hasValue(value, at)) tableAdd(RestrictionList, value, value, code);
}

void applyMaxsize(std::string_view value, const ConfigContext& at)
{
    if (const std::optional<std::int64_t> bytes = sizeValue(value))
        settings.maxsize = *bytes;
    else
        warn(subject(at) + " is not a size; " + std::to_string(settings.maxsize) + " kept");
}

// "302" follows a 302 alone, "all" every redirection; anything else is
// said, and the earlier value stays.
void applyRedirects(std::string_view value, const ConfigContext& at)
{
    if (value == "302")
        settings.redirects = RedirectPolicy::Only302;
    else if (equalsIgnoringCase(value, "all"))
        settings.redirects = RedirectPolicy::All;
    else
        warn(subject(at) + " is neither 302 nor all; ignored, the earlier value stays");
}

// The TLS settings take effect at once: an `add` line further on may have
// the crawl ask an https server for its robots.txt while the files are read.
void applyTlsverify(std::string_view value, const ConfigContext& at)
{
    settings.tlsverify = flagValue(value, at) ? 1 : 0;
    platform::setTlsOptions(settings.tlsverify != 0, settings.cacert);
}

void applyCacert(std::string_view value, const ConfigContext& at)
{
    if (!hasValue(value, at)) return;
    settings.cacert = value;
    platform::setTlsOptions(settings.tlsverify != 0, settings.cacert);
}

// The keywords, in the order an unknown one is compared with them: the first
// of two equally near is named. The kind is the one docs/configuration.md
// gives in its Value column.
constexpr ConfigKeyword kKeywords[] = {
    {"interactive", "boolean",
     [](std::string_view v, const ConfigContext& at) { at.interactive = flagValue(v, at) ? 1 : 0; }},
    {"index", "file name",
     [](std::string_view v, const ConfigContext& at) {
         if (hasValue(v, at)) setText(settings.index, v, at);
     }},
    {"ismap", "path", [](std::string_view v, const ConfigContext& at) { setText(settings.ismap, v, at); }},
    {"maptype", "`cern` or other",
     [](std::string_view v, const ConfigContext&) { settings.maptype = equalsIgnoringCase(v, "cern") ? 2 : 1; }},
    {"user", "e-mail address", [](std::string_view v, const ConfigContext& at) { setText(settings.user, v, at); }},
    {"localpath", "directory", applyLocalpath},
    {"restricthost", "boolean",
     [](std::string_view v, const ConfigContext& at) { settings.restricthost = flagValue(v, at) ? "yes" : "no"; }},
    {"restrictpath", "`yes`, `no` or a path",
     [](std::string_view v, const ConfigContext& at) { setText(settings.restrictpath, v, at); }},
    {"restrictdepth", "number",
     [](std::string_view v, const ConfigContext& at) { settings.restrictdepth = numberSetting(v, at); }},
    {"removerestricted", "boolean",
     [](std::string_view v, const ConfigContext& at) { settings.removerestricted = flagValue(v, at) ? 1 : 0; }},
    {"sleep", "number", [](std::string_view v, const ConfigContext& at) { settings.sleep = numberSetting(v, at); }},
    {"maxsize", "size", applyMaxsize},
    {"maxtime", "number",
     [](std::string_view v, const ConfigContext& at) { settings.maxtime = std::max(0, numberSetting(v, at)); }},
    {"remotemapping", "boolean",
     [](std::string_view v, const ConfigContext& at) { settings.remotemapping = flagValue(v, at) ? 1 : 0; }},
    {"fileoverwrite", "word", applyFileoverwrite},
    {"redirects", "`302` or `all`", applyRedirects},
    {"keepalive", "boolean",
     [](std::string_view v, const ConfigContext& at) { settings.keepalive = flagValue(v, at); }},
    {"Fatformat", "boolean",
     [](std::string_view v, const ConfigContext& at) { settings.Fatformat = flagValue(v, at) ? 1 : 0; }},
    {"proxyhost", "host name", applyProxyhost},
    {"proxyport", "number", applyProxyport},
    {"exclusion", "boolean",
     [](std::string_view v, const ConfigContext& at) { settings.exclusion = flagValue(v, at) ? 1 : 0; }},
    {"allow", "URL or pattern", [](std::string_view v, const ConfigContext& at) { addRule(v, at, Allow); }},
    {"deny", "URL or pattern", [](std::string_view v, const ConfigContext& at) { addRule(v, at, Deny); }},
    {"add", "URL", applyAdd},
    {"server-file", "file name",
     [](std::string_view v, const ConfigContext&) {
         openLog(settings.server_file, settings.server_file_name, v);
         logFileOpened(LogFile::Server, v);
     }},
    {"mailto-file", "file name",
     [](std::string_view v, const ConfigContext&) {
         openLog(settings.mailto_file, settings.mailto_file_name, v);
         logFileOpened(LogFile::Mailto, v);
     }},
    {"spoof", "client name", [](std::string_view v, const ConfigContext& at) { setText(settings.spoof, v, at); }},
    {"Command_default", "command",
     [](std::string_view v, const ConfigContext& at) { setText(settings.Command[0], v, at); }},
    {"Command_html", "command",
     [](std::string_view v, const ConfigContext& at) { setText(settings.Command[1], v, at); }},
    {"Command_image", "command",
     [](std::string_view v, const ConfigContext& at) { setText(settings.Command[2], v, at); }},
    {"Command_map", "command",
     [](std::string_view v, const ConfigContext& at) { setText(settings.Command[3], v, at); }},
    {"Authorize", "realm, blank, credentials", applyAuthorize},
    {"tlsverify", "boolean", applyTlsverify},
    {"cacert", "file name", applyCacert},
};

const ConfigKeyword* findKeyword(std::string_view keyword)
{
    for (const ConfigKeyword& k : kKeywords) {
        if (equalsIgnoringCase(keyword, k.name)) return &k;
    }
    return nullptr;
}

// The known keyword closest to an unknown one, the first of equals; empty
// when none is close enough to be meant.
std::string_view nearestKeyword(std::string_view unknown)
{
    std::string_view nearest;
    std::size_t best = kCloseEdits + 1;
    for (const ConfigKeyword& known : kKeywords) {
        const std::string_view k = known.name;
        const std::size_t allowed = k.size() <= kShortKeyword ? 1 : kCloseEdits;
        // Each letter of difference in length is an edit at least.
        if (std::max(unknown.size(), k.size()) - std::min(unknown.size(), k.size()) > allowed) continue;
        const std::size_t edits = editDistance(unknown, k);
        if (edits <= allowed && edits < best) {
            best = edits;
            nearest = k;
        }
    }
    return nearest;
}

// What a line with an unknown keyword may have meant. The value is never
// shown: it may be a credential.
std::string unknownKeywordWarning(std::string_view word, std::string_view place)
{
    // "user:me@example.org" is one word: the colon needs a blank after it.
    if (const std::size_t colon = word.find(':'); colon != std::string_view::npos) {
        const std::string_view before = word.substr(0, colon);
        if (findKeyword(before) != nullptr)
            return std::string(before) + ": in " + std::string(place) + " has no blank after the colon; ignored";
    }
    // What follows a colon may be the value.
    const std::string_view name = word.substr(0, word.find(':'));
    const bool cut = name.size() > kShownKeyword || name.size() < word.size();
    std::string text = "Unknown keyword " + std::string(name.substr(0, kShownKeyword)) + (cut ? "..." : "") + " in " +
                       std::string(place) + "; ignored";
    if (const std::string_view nearest = nearestKeyword(name); !nearest.empty())
        text += " (did you mean " + std::string(nearest) + "?)";
    return text;
}

// A line read without its line feed; the stored text ends at its first NUL,
// as a terminated buffer would.
void endLine(std::string& line)
{
    if (line.ends_with('\n')) line.pop_back();
    if (const std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
}

// The next line of stream, whole; false (the line read and dropped) when it
// is longer than kConfigLineLimit characters.
bool readWholeConfigLine(std::FILE* stream, std::string& line)
{
    const auto readPiece = [stream](std::string& piece, std::size_t limit) {
        return platform::readStreamLine(stream, piece, limit + 1, '\n', '\n');
    };
    // Room for the longest line and its line feed: one more character and
    // the line is too long.
    constexpr std::size_t kRoom = kConfigLineLimit + 1;
    readWholeLine(readPiece, kRoom, line, kRoom);
    if (line.size() == kRoom && !line.ends_with('\n')) return false;
    endLine(line);
    return true;
}

}  // namespace

std::span<const ConfigKeyword> configKeywords() { return kKeywords; }

ConfigLine parseConfigLine(std::string_view text, std::string_view place)
{
    ConfigLine line;
    // The value is taken right after the keyword as written, so a keyword
    // indented by blanks still finds its own value.
    std::size_t start = 0;
    while (start < text.size() && isAsciiWhite(text[start])) ++start;
    if (start == text.size()) return line;
    std::size_t end = start;
    while (end < text.size() && !isAsciiWhite(text[end])) ++end;
    const std::string_view word = text.substr(start, end - start);
    line.keyword = word.ends_with(':') ? word.substr(0, word.size() - 1) : word;

    const std::string_view rest = text.substr(end);
    line.value = trimAsciiWhite(rest);
    line.quoted = line.value.size() >= 2 && line.value.front() == '"' && line.value.back() == '"';
    if (line.quoted) line.value = line.value.substr(1, line.value.size() - 2);

    line.entry = findKeyword(line.keyword);
    if (line.entry == nullptr) {
        // An indented comment does what it says: no keyword begins with "#".
        // (A lone ":" leaves an empty keyword, which is no comment.)
        if (word.front() == '#') {
            line.kind = ConfigLine::Kind::Comment;
        } else {
            line.kind = ConfigLine::Kind::Unknown;
            line.warning = unknownKeywordWarning(line.keyword, place);
        }
        return line;
    }
    line.kind = ConfigLine::Kind::Setting;
    // A comment after a value is read as part of it (a local path with
    // "# mirror goes here" in its name); a quoted value means what it says.
    const bool commentLike = rest.find(" #") != std::string_view::npos || rest.find("\t#") != std::string_view::npos;
    if (commentLike && !line.quoted)
        line.warning = std::string(line.keyword) + " in " + std::string(place) +
                       " holds \" #\": comments go on lines of their own; the value was read whole";
    return line;
}

int readConfigLine(std::FILE* stream, std::string& line, std::size_t size)
{
    platform::readStreamLine(stream, line, size, '\n', '\n');
    endLine(line);
    return static_cast<int>(line.size());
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
    while (!std::feof(file.get()) && !std::ferror(file.get())) {
        ++lineNumber;
        // Part of a line is another line: its tail could be a keyword of a
        // comment, its head a value cut short. The whole line is refused.
        if (!readWholeConfigLine(file.get(), line)) {
            warn(where(name, lineNumber) + " is longer than " + std::to_string(kConfigLineLimit) +
                 " characters; ignored");
            continue;
        }
        const ConfigLine parsed = parseConfigLine(line, where(name, lineNumber));
        if (parsed.kind == ConfigLine::Kind::Setting)
            parsed.entry->apply(parsed.value, ConfigContext{name, lineNumber, parsed.keyword, interactive});
        if (!parsed.warning.empty()) warn(parsed.warning);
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
