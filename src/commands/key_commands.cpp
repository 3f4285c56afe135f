/*
 * Carries out the commands given by single keys while a crawl runs. installKeyCommands hands
 * runKeyCommand to the keyboard layer, which calls it with one key at a time; the command then
 * prints to the terminal and may dispatch a link, edit RestrictionList, set settings.sleep or walk
 * the link queues. Commands that read typed text switch the terminal to line input with echo and
 * must switch it back, since the crawl polls for single keys.
 */
#include "commands/key_commands.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "console/keys.h"
#include "console/prompts.h"
#include "console/status.h"
#include "core/decimal.h"
#include "core/settings.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "platform/terminal.h"
#include "tables/keyed_table.h"
#include "url/services.h"

namespace {

void write(std::string_view text) { platform::termWrite(text); }

void showHelp()
{
    write("\n\rKey commands:\n\r"
          " ? H h    this Help menu\n\r"
          " A        Add a new URL to process\n\r"
          " L        List known restrictions\n\r"
          " LA       List and add Allow restriction\n\r"
          " LD       List and add Deny restriction\n\r"
          " LR       List and Remove restriction\n\r"
          " S        change Sleep interval\n\r"
          " V        view all URLs to process\n\r"
          " Q X      Quit or Exit\n\r");
    messageBox("System paused.", kInformation);
}

void addUrl()
{
    platform::termSetMode(true, true);
    platform::termFlush();
    write("\n\rEnter URL to add: ");
    platform::termFlush();
    std::string word;
    Text<256> url;
    if (platform::termReadWord(word)) url = word;
    // Key mode is back before the dispatch, because a dispatch can poll the keyboard itself while
    // it fetches a new host's robots.txt.
    platform::termSetMode(false, false);
    platform::termFlush();
    if (dispatchLink(url, kLinkHypertext) == DispatchRefused)
        write("URL not added.  It is either restricted or unreachable.\n");
    discardKeys();
    platform::termFlush();
}

// The words are padded to seven characters so that the keys line up in the listing; a code outside
// these three prints no word.
const char* ruleWord(int code)
{
    switch (code) {
    case Allow: return "Allow  ";
    case Deny: return "Deny   ";
    case Forbid: return "Forbid ";
    default: return "";
    }
}

void listRestrictions()
{
    write("\n\r\n\rListing Restrictions:\n\r");
    std::string key;
    int code = 0;
    // The position printed, counted from 0, is the number askRestrictionUrl accepts, so both must
    // look entries up the same way.
    for (long i = 0; tableEntryAt(RestrictionList, i, &key, nullptr, &code); ++i) {
        pausePoint();
        char number[32];
        std::snprintf(number, sizeof number, "%5ld: ", i);
        write(std::string(number) + ruleWord(code) + safeForTerminal(key) + "\n\r");
    }
    write("\n\r (R)emove restriction\n\r (A)llow URL\n\r (D)eny URL\n\r");

    // The key that ends the pause is also the choice. messageBox drops keys typed ahead, so the
    // letter counts only once the box is up; Enter, or having no keyboard at all, changes no rule.
    const int option = messageBox("System paused.  Enter option (R,A,D).", kInformation);
    Text<256> url;
    switch (std::tolower(option)) {
    case 'a':
        if (askRestrictionUrl("Allow", url)) tableAdd(RestrictionList, url, url, Allow);
        break;
    case 'd':
        if (askRestrictionUrl("Deny", url)) tableAdd(RestrictionList, url, url, Deny);
        break;
    case 'r':
        if (askRestrictionUrl("Remove", url)) tableRemove(RestrictionList, url, true);
        break;
    default: break;
    }
    write("\n\r");
}

void changeSleep()
{
    write("\n\rEnter new sleep interval in seconds: ");
    platform::termSetMode(true, true);
    platform::termFlush();
    // Anything but a whole number of zero or more keeps the interval.
    const auto seconds = readWholeNumber();
    // "-5" parses as a number and is refused here, while "abc" gives no value at all.
    if (!seconds || *seconds < 0) write("Invalid sleep interval.\n\r");
    else settings.sleep = *seconds;
    platform::termSetMode(false, false);
    char line[96];
    // Reports the interval in force, also after a refused answer.
    std::snprintf(line, sizeof line, "Sleep interval is %d second%s.%s%s", static_cast<int>(settings.sleep),
                  settings.sleep == 1 ? "" : "s", "\n\r", "\n\r");
    write(line);
    platform::termFlush();
    discardKeys();
}

void listQueue(const LinkQueue& queue, bool withDepths)
{
    long number = 0;
    bool first = true;
    std::int32_t depth = 0;
    for (UrlRecord* record = queue.front(); record != nullptr; record = record->Next.get(), ++number) {
        pausePoint();
        char text[64];
        // depth starts at 0, so without `first` a queue that opens at depth 0 would get no
        // heading. Depths 0, 0, 1 give headings above records 0 and 2.
        if (withDepths && (first || record->Depth != depth)) {
            std::snprintf(text, sizeof text, "    ----- Depth %ld", static_cast<long>(record->Depth));
            write(std::string(text) + "\n\r");
        }
        first = false;
        depth = record->Depth;
        std::snprintf(text, sizeof text, "    %ld  ", number);
        showLine(text, composeUrl(*record));
    }
}

void viewQueues()
{
    write("\n\rProcessing Queue:\n\r");
    write("  Images:\n\r");
    listQueue(ImageQueue, false);
    write("  Maps:\n\r");
    listQueue(MapQueue, false);
    write("  Hypertext:\n\r");
    listQueue(HypertextQueue, true);
    messageBox("System paused.", kInformation);
}

// Quit does not arrive here: handleKeyCommand acts on it first.
void runKeyCommand(int key)
{
    switch (std::tolower(key)) {
    case '?':
    case 'h': showHelp(); break;
    case 'a': addUrl(); break;
    case 'l': listRestrictions(); break;
    case 's': changeSleep(); break;
    case 'v': viewQueues(); break;
    default: messageBox("System Paused.", kInformation); break;
    }
}

}  // namespace

void installKeyCommands() { setKeyCommandRunner(runKeyCommand); }

bool askRestrictionUrl(std::string_view verb, Text<256>& buffer)
{
    const std::optional<std::string> word = askWord(std::string("Enter URL to ") + std::string(verb) + ": ");
    if (!word) return false;
    buffer = *word;
    // The first character alone decides: an answer that starts with a digit is not taken as a URL.
    if (!std::isdigit(static_cast<unsigned char>(word->front()))) return true;
    // A rule named by its listed number; digits beyond any position the list
    // can have simply name no rule.
    const auto position = static_cast<long>(readDecimal(*word, {.limit = std::numeric_limits<long>::max()}).magnitude);
    std::string key;
    int code = 0;
    // On this failure the buffer still holds the typed answer, not a rule's key.
    if (!tableEntryAt(RestrictionList, position, &key, nullptr, &code)) return false;
    buffer = key;
    return true;
}
