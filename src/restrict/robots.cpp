#include "restrict/robots.h"

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>

#include "console/status.h"
#include "http/connection.h"
#include "http/receive.h"
#include "http/fetch.h"
#include "platform/ascii.h"
#include "report/reports.h"
#include "tables/keyed_table.h"
#include "core/settings.h"
#include "core/whole_line.h"
#include "url/services.h"
#include "url/url_parser.h"

namespace {

// A line is judged whole up to this length; the rest of a longer line is
// read and dropped, never taken for a line of its own. No rule this long can
// prefix a URL (a composed URL is at most 354 characters).
constexpr std::size_t kLineLimit = 8192;
constexpr std::int64_t kRobotsLimit = 500 * 1024;

std::unordered_set<std::string>& hostsRead()
{
    static std::unordered_set<std::string> hosts;
    return hosts;
}

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The next line of the body, its line end included; false at the end.
bool readLine(UrlRecord& request, std::string& line)
{
    const auto readPiece = [&](std::string& piece, std::size_t limit) {
        return httpReadLine(request, piece, limit + 1, '\n', '\n');
    };
    return readWholeLine(readPiece, kLineLimit, line, kLineLimit) > 0;
}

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

// "<service>//<server>[:<port>]" of the request record, the port written
// as the URL of that service writes it.
std::string serverPrefix(std::string_view service, const UrlRecord& request)
{
    std::string prefix = std::string(service) + "//" + request.Server.str();
    // Appended, not ":" + std::to_string(...): GCC 12 at -O2 takes a literal
    // put before a temporary string for an overlapping copy (a false
    // -Wrestrict). So in addRules and fetchRobots too.
    if (request.Port != serviceDefaultPort(service)) prefix.append(":").append(std::to_string(request.Port));
    return prefix;
}

// One disallowed path as rules for the host's http: and https: URLs (this
// program fetches the latter over the same plain connection); the http:
// rule. Beneath a Forbid rule the first add shows the refusal; its twin is
// then refused as well and goes without a second box.
std::string addRules(const UrlRecord& request, std::string_view path, int code)
{
    const std::string tail = std::string(path.front() == '/' ? "" : "/").append(path);
    const std::string httpRule = serverPrefix("http:", request) + tail;
    const std::string httpsRule = serverPrefix("https:", request) + tail;
    tableAdd(RestrictionList, httpRule, httpRule, code);
    if (!ruleIsForbidden(httpsRule)) tableAdd(RestrictionList, httpsRule, httpsRule, code);
    return httpRule;
}

}  // namespace

bool findRobotsRecord(UrlRecord& request, long bodyStart, std::string_view name)
{
    if (!request.BodyFile || std::fseek(request.BodyFile.get(), bodyStart, SEEK_SET) != 0) return false;
    std::string line;
    while (readLine(request, line)) {
        const std::string folded = asciiLowered(withoutTrailingWhite(line));
        if (folded.empty() || !fieldValue(folded, "user-agent")) continue;
        if (namesAgent(folded, name)) return true;
    }
    return false;
}

int applyRobotsRecord(UrlRecord& request, int code)
{
    int taken = 0;
    bool ruleSeen = false;
    std::string read;
    while (readLine(request, read)) {
        std::string_view line = read;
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
        if (path->empty()) continue;

        const std::string rule = addRules(request, *path, code);
        reportWrite(BothMaps, "<BR>robots.txt restriction: %s %s\n", code == Deny ? "Disallow" : "Forbid", rule);
        ++taken;
    }
    return taken;
}

void fetchRobots(const UrlRecord& record)
{
    std::string text = "http://" + record.Server.str();
    if (record.Port != 80) text.append(":").append(std::to_string(record.Port));
    text += "/robots.txt";
    UrlRecordPtr request = newUrlRecord(text, nullptr);
    if (!request) return;

    // One exchange, its headers read once: every record search below reads
    // the body from its start again, so a challenge is met once, unanswered.
    const int status = httpExchange(*request, "GET", ExchangeMode::Lookup);
    if (status == 0) {
        logLine(kLogPlain, "  *** Error during connection of robots.txt");
        return;
    }
    // A robots.txt is read up to kRobotsLimit; the rules past it are
    // ignored, as the robots standard allows.
    if (status == 200 && request->Answer.statusLine && request->Answer.headersEnded &&
        (receiveBody(*request, nullptr, kRobotsLimit), request->BodyFile)) {
        const long bodyStart = std::ftell(request->BodyFile.get());
        if (findRobotsRecord(*request, bodyStart, kRobotToken)) {
            applyRobotsRecord(*request, Forbid);
        } else if (settings.restrictionnamelength > 0 &&
                   findRobotsRecord(*request, bodyStart, settings.restrictionname)) {
            applyRobotsRecord(*request, Forbid);
        } else if (settings.exclusion != 0 && findRobotsRecord(*request, bodyStart, "*")) {
            applyRobotsRecord(*request, Deny);
        }
    }
    httpClose(*request);
}

void readRobotsOnce(const UrlRecord& record)
{
    if (record.Server.empty() || (record.Flags & kHostUnusable) != 0) return;
    // Host names are stored lowered: a host read before is known without
    // asking the host table.
    if (hostsRead().contains(record.Server.str())) return;
    if (tableLookup(HostTable, record.Server, false, nullptr) != HostKnown) return;
    // Marked before the fetch, so that a URL of the host met during it (a
    // key command adding one) does not start a second fetch.
    if (!hostsRead().insert(asciiLowered(record.Server)).second) return;
    fetchRobots(record);
}

void resetRobots() { hostsRead().clear(); }
