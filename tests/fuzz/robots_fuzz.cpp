// A robots.txt, any bytes, read for the agents that its first byte names:
// bit 0 asks for the record of all robots, bit 1 for a spoofed client's
// restriction name ("Mozilla"). The rest of the input is the file.
//
// Properties: every rule is a path that the file holds, on one line, cut of
// the blanks around it and of any comment, and no longer than a line is
// judged; a file that chooses no record gives no rules, and a Deny code only
// comes from the record of all robots, when it was asked for; a record that
// names this program wins whatever other agents are asked for; and the file
// with every line ended by CR LF gives the same rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/ascii.h"
#include "restrict/robots.h"
#include "tables/keyed_table.h"

namespace {

// A line is judged up to this many bytes, its line feed included.
constexpr std::size_t kLineLimit = 8192;

RobotsAgents agentsOf(std::uint8_t flags)
{
    RobotsAgents agents;
    agents.allRobots = (flags & 1) != 0;
    if ((flags & 2) != 0) agents.restrictionName = "Mozilla";
    return agents;
}

void checkPath(std::string_view input, std::string_view path)
{
    FUZZ_CHECK(!path.empty() && path.size() < kLineLimit);
    FUZZ_CHECK(input.find(path) != std::string_view::npos);
    FUZZ_CHECK(path.find_first_of("\n#") == std::string_view::npos);
    FUZZ_CHECK(!isAsciiWhite(path.front()) && !isAsciiWhite(path.back()));
}

// text with a CR put before every line feed.
std::string withCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// True when no line of text, a CR added, reaches the line limit (where the
// two forms of a line would be cut at different places).
bool linesShortOfTheLimit(std::string_view text)
{
    std::size_t length = 0;
    for (const char c : text) {
        length = c == '\n' ? 0 : length + 2;  // counted twice over: CRs before stray CRs too
        if (length + 2 >= kLineLimit) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view whole(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    if (whole.empty()) return 0;
    const std::string_view input = whole.substr(1);
    const RobotsAgents agents = agentsOf(static_cast<std::uint8_t>(whole.front()));

    const RobotsRules rules = parseRobots(input, agents);
    FUZZ_CHECK(rules.code == 0 || rules.code == Forbid || rules.code == Deny);
    FUZZ_CHECK(rules.code != 0 || rules.disallowed.empty());
    FUZZ_CHECK(rules.code != Deny || agents.allRobots);
    for (const std::string& path : rules.disallowed) checkPath(input, path);

    const RobotsRules own = parseRobots(input, RobotsAgents{});
    FUZZ_CHECK(own.code == 0 || own.code == Forbid);
    if (own.code != 0) FUZZ_CHECK(rules == own);

    if (linesShortOfTheLimit(input)) FUZZ_CHECK(parseRobots(withCrLf(input), agents) == rules);
    return 0;
}
