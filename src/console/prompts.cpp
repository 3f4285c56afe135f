/*
 * Puts questions to the user on the terminal and turns the answers into settings, credentials or a
 * pressed key. Prompts for words switch to line input with echo, read a word at a time, then
 * return to key mode and drop leftover keys, so that typed text is not later taken for crawl
 * commands. readWholeNumber leaves the mode to its caller, and messageBox waits for a single key
 * without changing the mode.
 */
#include "console/prompts.h"

#include <cstdint>
#include <limits>
#include <string>

#include "console/keys.h"
#include "console/status.h"
#include "core/decimal.h"
#include "core/settings.h"
#include "core/slashes.h"
#include "platform/ascii.h"
#include "platform/terminal.h"

namespace {

constexpr std::string_view kRule = "-----------------------------------------";  // 41 dashes
// Matches the six line feeds messageBox writes; a line added to the box must be counted here too.
constexpr int kBoxLines = 6;

const char* levelWord(int level)
{
    switch (level) {
    case kInformation: return "Information:";
    case kWarning: return "Warning:";
    case kError: return "ERROR:";
    default: return "";
    }
}

void ask(std::string_view prompt)
{
    platform::termWrite(prompt);
    platform::termFlush();
}

// Prompts read whole lines with echo; everything else runs key by key.
void inputMode() { platform::termSetMode(true, true); }
void crawlMode() { platform::termSetMode(false, false); }

void dropOneTrailingSlash(std::string& text)
{
    if (!text.empty() && text.back() == '/') text.pop_back();
}

// A URL that names a directory loses its final slash; a bare server
// ("http://h") gets exactly one, so that it parses with the root path.
std::string startingUrlForm(std::string answer)
{
    convertSlashes(answer, '/');
    dropOneTrailingSlash(answer);
    const std::size_t slashes = answer.find("//");
    if (slashes != std::string::npos && answer.find('/', slashes + 2) == std::string::npos) answer += '/';
    return answer;
}

std::string localPathForm(std::string answer)
{
    // The prompt shows the word in quotes, so it is accepted with them as well.
    if (equalsIgnoringCase(answer, "none") || equalsIgnoringCase(answer, "\"none\"")) return {};
    convertSlashes(answer, '/');
    dropOneTrailingSlash(answer);
    return answer;
}

}  // namespace

int messageBox(std::string_view text, int level)
{
    // A key typed earlier must not dismiss the box before it is seen.
    discardKeys();
    std::string box = "\n\r";
    box += kRule;
    box += "\n\r  ";
    box += levelWord(level);
    box += "\n\r\n\r";
    box += safeForTerminal(text);
    box += "\n\r[Press enter to continue]\n\r";
    box += kRule;
    platform::termWrite(box);
    platform::termFlush();

    const int key = waitForKey();

    if (platform::termControlSequences()) {
        std::string erase;
        // The cursor rests on the bottom rule. Each round clears its row and moves up one, so six
        // rounds end on the row the cursor held before the box. This counts on the text filling a
        // single row.
        for (int i = 0; i < kBoxLines; ++i) erase += "\r\x1b[K\x1b[1A";
        platform::termWrite(erase);
    }
    platform::termFlush();
    discardKeys();
    return key;
}

std::optional<std::int32_t> readWholeNumber()
{
    std::string word;
    if (!platform::termReadWord(word)) return std::nullopt;
    std::string_view digits = word;
    bool negative = false;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    } else if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
        negative = true;
    }
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // The negative range reaches one further: -2147483648 is accepted, 2147483648 is an overflow.
    const Decimal read = readDecimal(digits, {.limit = negative ? kLargest + 1 : kLargest});
    if (!read.isAllOf(digits) || read.overflow) return std::nullopt;
    // Negating in 64 bits keeps 2147483648 representable until its sign is applied.
    const auto value = static_cast<std::int64_t>(read.magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

void askStartupQuestions(Text<256>& startUrl)
{
    inputMode();
    std::string word;

    ask("Enter starting URL: ");
    if (platform::termReadWord(word)) startUrl = startingUrlForm(word);
    discardKeys();

    ask("Enter local path [\"none\" for log files only]: ");
    if (platform::termReadWord(word)) settings.setLocalpath(localPathForm(word));
    discardKeys();

    ask("Host restriction [yes|no|host|.domain]: ");
    if (platform::termReadWord(word)) settings.restricthost = word;
    discardKeys();

    // Tests the setting, not the word just read, so a value kept for want of an answer counts too.
    // In the other case restrictpath is reset to "no", whatever it held.
    if (!settings.restricthost.empty() && (settings.restricthost[0] == 'y' || settings.restricthost[0] == 'Y')) {
        ask("Should the host's subtree be restricted [yes|no|/path]: ");
        if (platform::termReadWord(word)) settings.restrictpath = word;
        discardKeys();
    } else {
        settings.restrictpath = "no";
    }

    ask("Enter maximum depth [0 for unlimited]: ");
    if (auto depth = readWholeNumber()) settings.restrictdepth = *depth;

    crawlMode();
    platform::termFlush();
    platform::termDiscardInput();
    discardKeys();
}

std::optional<std::string> askWord(std::string_view prompt)
{
    inputMode();
    ask(prompt);
    std::string word;
    const bool answered = platform::termReadWord(word);
    // Restored before the answer is checked, so that a failed read also leaves key mode on.
    crawlMode();
    discardKeys();
    platform::termFlush();
    if (!answered) return std::nullopt;
    return word;
}

Text<256>& askCredentials(std::string_view realm, std::string_view server, Text<256>& buffer)
{
    // With no one to answer, the prompt is declined: an unattended run must
    // not ask again and again.
    buffer = kDeclinedAnswer;
    if (!platform::termKeysPossible()) return buffer;
    inputMode();
    platform::termWrite("\n\r\n\rPassword required for realm: " + safeForTerminal(realm) + "\n\r");
    platform::termWrite("  Asked by server: " + safeForTerminal(server) + "\n\r");
    ask("  Enter user name: ");
    std::string name;
    std::string password;
    // The comma operator shows the password prompt only after a name was read. If either read
    // fails, the buffer keeps the declined answer.
    if (platform::termReadWord(name) && (ask("  Enter password: "), platform::termReadPassword(password)))
        buffer = name + ":" + password;
    platform::termWrite("\n\r");
    crawlMode();
    discardKeys();
    platform::termFlush();
    return buffer;
}
