#include "restrict/robots.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/whole_line.h"
#include "platform/ascii.h"
#include "report/reports.h"
#include "tables/keyed_table.h"
#include "url/services.h"

namespace {

// A line is judged whole up to this length; the rest of a longer line is
// dropped, never taken for a line of its own. No rule this long can prefix
// a URL (a composed URL is at most 354 characters).
constexpr std::size_t kLineLimit = 8192;

// The hosts whose robots.txt has been asked for in this run, lower-cased;
// resetRobots forgets them.
std::unordered_set<std::string> hostsRead;

// The fetcher setRobotsFetcher installed.
RobotsFetcher installedFetcher;

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The lines of a robots.txt, each with its line feed, in order, read by the
// one whole-line reader so that a cut line's tail is dropped as everywhere.
class RobotsLines {
public:
    explicit RobotsLines(std::string_view text)
        : readPiece_([this](std::string& piece, std::size_t limit) {
              const std::size_t feed = rest_.find('\n');
              piece.assign(rest_.substr(0, std::min(feed == std::string_view::npos ? rest_.size() : feed + 1, limit)));
              rest_.remove_prefix(piece.size());
              return piece.size();
          }),
          rest_(text)
    {
    }
    RobotsLines(const RobotsLines&) = delete;  // the reader holds this
    RobotsLines& operator=(const RobotsLines&) = delete;

    // The next line, valid until the next call; false at the end of the text.
    bool next(std::string_view& line)
    {
        if (readWholeLine(readPiece_, kLineLimit, line_, kLineLimit) == 0) return false;
        line = line_;
        return true;
    }

private:
    LinePieceReader readPiece_;
    std::string_view rest_;
    std::string line_;
};

std::string_view withoutTrailingWhite(std::string_view text)
{
    while (!text.empty() && isAsciiWhite(text.back())) text.remove_suffix(1);
    return text;
}

// The value of a "name:" field line, blanks allowed around the name as the
// robots standard has them; nothing when line is not that field.
std::optional<std::string_view> fieldValue(std::string_view line, std::string_view name)
{
    while (!line.empty() && isAsciiWhite(line.front())) line.remove_prefix(1);
    if (!startsWithIgnoringCase(line, name)) return std::nullopt;
    line.remove_prefix(name.size());
    while (!line.empty() && isAsciiWhite(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != ':') return std::nullopt;
    line.remove_prefix(1);
    while (!line.empty() && isAsciiWhite(line.front())) line.remove_prefix(1);
    return line;
}

// True when the first occurrence of name in the folded agent line stands
// alone: neither a letter nor a digit touches it. Comments stay on agent
// lines, so "other # not for quillmere" names the program too.
bool namesAgent(std::string_view folded, std::string_view name)
{
    const std::size_t at = folded.find(asciiLowered(name));
    if (at == std::string_view::npos) return false;
    if (at > 0 && isLetterOrDigit(folded[at - 1])) return false;
    const std::size_t end = at + name.size();
    return end >= folded.size() || !isLetterOrDigit(folded[end]);
}

// True when a User-agent line of lines names name; lines then stand just
// after that line.
bool findRecord(RobotsLines& lines, std::string_view name)
{
    std::string_view line;
    while (lines.next(line)) {
        const std::string folded = asciiLowered(withoutTrailingWhite(line));
        if (folded.empty() || !fieldValue(folded, "user-agent")) continue;
        if (namesAgent(folded, name)) return true;
    }
    return false;
}

// The non-empty Disallow paths of the record whose agent line lines just read.
std::vector<std::string> recordDisallowed(RobotsLines& lines)
{
    std::vector<std::string> paths;
    bool ruleSeen = false;
    std::string_view line;
    while (lines.next(line)) {
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = withoutTrailingWhite(line.substr(0, line.find('#')));
        if (line.empty()) continue;

        if (fieldValue(line, "user-agent")) {
            // Agent lines at the head of a record name more robots for it;
            // after its rules they begin the next record.
            if (ruleSeen) break;
            continue;
        }
        if (fieldValue(line, "allow")) {
            ruleSeen = true;
            continue;
        }
        const std::optional<std::string_view> path = fieldValue(line, "disallow");
        if (!path) continue;  // Crawl-delay, Sitemap and the like
        ruleSeen = true;
        if (!path->empty()) paths.emplace_back(*path);
    }
    return paths;
}

// "<service>//<server>[:<port>]" for the request record's server on port,
// the port written as the URL of that service writes it.
std::string serverPrefix(std::string_view service, const UrlRecord& request, std::int32_t port)
{
    std::string prefix = std::string(service) + "//" + request.Server.str();
    // Appended, not ":" + std::to_string(...): GCC 12 at -O2 takes a literal
    // put before a temporary string for an overlapping copy (a false
    // -Wrestrict).
    if (port != serviceDefaultPort(service)) prefix.append(":").append(std::to_string(port));
    return prefix;
}

// One disallowed path as rules for the host's http: and https: URLs (a
// host's file is read once, for whichever of the two the crawl met first):
// on the port the file was read on, and a file read on its scheme's own
// port (80 or 443) holds for the other scheme on that one's own port, so
// that a site served at http://host/ and https://host/ has one set of rules.
// Returns the rule for the URLs the file was read for. Beneath a Forbid rule
// the first add shows the refusal; its twin is then refused as well and
// goes without a second box.
std::string addRules(const UrlRecord& request, std::string_view path, int code)
{
    const std::string tail = std::string(path.front() == '/' ? "" : "/").append(path);
    const bool readOverTls = usesTls(request.Service);
    const std::string_view own = readOverTls ? "https:" : "http:";
    const std::string_view twin = readOverTls ? "http:" : "https:";
    const bool ownPort = request.Port == serviceDefaultPort(own);
    const std::string rule = serverPrefix(own, request, request.Port) + tail;
    const std::string twinRule = serverPrefix(twin, request, ownPort ? serviceDefaultPort(twin) : request.Port) + tail;
    tableAdd(RestrictionList, rule, rule, code);
    if (!ruleIsForbidden(twinRule)) tableAdd(RestrictionList, twinRule, twinRule, code);
    return rule;
}

}  // namespace

RobotsRules parseRobots(std::string_view text, const RobotsAgents& agents)
{
    // Each search reads the file from its start again.
    const auto rulesFor = [text](std::string_view name, int code) -> std::optional<RobotsRules> {
        RobotsLines lines(text);
        if (!findRecord(lines, name)) return std::nullopt;
        return RobotsRules{code, recordDisallowed(lines)};
    };
    if (auto own = rulesFor(kRobotToken, Forbid)) return *own;
    if (agents.restrictionName) {
        if (auto spoofed = rulesFor(*agents.restrictionName, Forbid)) return *spoofed;
    }
    if (agents.allRobots) {
        if (auto all = rulesFor("*", Deny)) return *all;
    }
    return {};
}

void applyRobotsRules(const UrlRecord& record, const RobotsRules& rules)
{
    for (const std::string& path : rules.disallowed) {
        const std::string rule = addRules(record, path, rules.code);
        reportWrite(BothMaps, "<BR>robots.txt restriction: %s %s\n", rules.code == Deny ? "Disallow" : "Forbid",
                    rule);
    }
}

RobotsFetcher setRobotsFetcher(RobotsFetcher fetcher) { return std::exchange(installedFetcher, std::move(fetcher)); }

void readRobotsOnce(const UrlRecord& record)
{
    if (record.Server.empty() || (record.Flags & kHostUnusable) != 0) return;
    if (tableLookup(HostTable, record.Server, false, nullptr) != HostKnown) return;
    // Marked before the fetch, so that a URL of the host met during it (a
    // key command adding one) does not start a second fetch.
    if (!hostsRead.insert(asciiLowered(record.Server)).second) return;
    if (const RobotsFetcher& fetch = installedFetcher) fetch(record);
}

void resetRobots() { hostsRead.clear(); }
