#include "startup/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <strings.h>

#include "console/console.h"
#include "console/keys.h"
#include "commands/key_commands.h"
#include "console/prompts.h"
#include "console/status.h"
#include "crawl/crawl_loop.h"
#include "crawl/dispatch.h"
#include "crawl/fetch_document.h"
#include "crawl/link_queue.h"
#include "crawl/robots_fetch.h"
#include "platform/clock.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/terminal.h"
#include "core/text.h"
#include "platform/timezone.h"
#include "report/reports.h"
#include "restrict/crawl_start.h"
#include "restrict/hosts.h"
#include "tables/keyed_table.h"
#include "startup/banner.h"
#include "core/settings.h"
#include "startup/settings_files.h"
#include "startup/shutdown.h"
#include "startup/signals.h"
#include "startup/validate.h"
#include "store/local_names.h"
#include "store/map_files.h"

namespace {

void toStandardError(const std::string& text) { platform::writeError(text); }

// The screen's sequences are settled before the console starts. A terminal
// type without a description here is no reason to refuse the run; the user
// is told once which sequences stand in, since the screen may look off.
void prepareTerminal()
{
    platform::defaultTerminalType();
    const platform::TerminalSequences from = platform::loadTerminalDescription();
    if (from != platform::TerminalSequences::Ansi && from != platform::TerminalSequences::Plain) return;
    const char* term = std::getenv("TERM");
    const std::string name = safeForTerminal(Text<65>(term != nullptr ? term : "").str());
    const char* instead =
        from == platform::TerminalSequences::Ansi ? "using ANSI sequences" : "writing no control sequences";
    toStandardError("Note: no terminal description for TERM \"" + name + "\" on this machine; " + instead + ".\n");
}

bool isUsageRequest(int argc, char** argv)
{
    return argc > 1 && (::strncasecmp(argv[1], "-h", 2) == 0 || std::string_view(argv[1]) == "--help");
}

bool isVersionRequest(int argc, char** argv) { return argc > 1 && std::string_view(argv[1]) == "--version"; }

// The first argument that looks like an option and is none: a mistyped
// "--Version" would otherwise be read as a configuration file. Options are
// known only as the first argument; a file whose name begins with "--" is
// given as "./--name".
const char* unknownOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--") && !(i == 1 && isUsageRequest(argc, argv))) return argv[i];
    return nullptr;
}

// A named file that cannot be read makes the run ask the start-up
// questions; with no one to answer them it could only fail later, for
// another reason, after opening its maps. It ends here, naming the file.
void requireReadableNamedFiles(int argc, char** argv)
{
    if (platform::termKeysPossible()) return;
    for (int i = 1; i < argc; ++i) {
        if (const int error = platform::readableFileError(argv[i]); error != 0) {
            toStandardError("\n\rError: cannot read configuration file " + safeForTerminal(argv[i]) + ": " +
                            std::strerror(error) + "\n\r  Aborting.\n\r");
            shutdown(kExitFailed);
        }
    }
}

void showUsage(const char* invocation)
{
    toStandardError("A World Wide Web Mirroring and Mapping Tool\n\r");
    toStandardError(std::string("Usage:\n\r  ") + invocation + " [<environment_file> ...]\n\r");
}

// Why the run could not start, as far as the starting URL's dispatch tells.
void showStartFailure(int result)
{
    toStandardError(std::string("ERROR: Unable to start ") + settings.programid + "\n\r");
    toStandardError("  Possible reasons:\n\r");
    switch (result) {
    case DispatchRefused:
        toStandardError("\tStarting URL outside desired restrictions.\n\r");
        toStandardError("\tUnable to contact initial host.\n\r");
        break;
    case DispatchAlreadyQueued: toStandardError("\tFile already exists.\n\r"); break;
    case DispatchNoFetch: toStandardError("\tNo/invalid starting URL.\n\r"); break;
    default:
        toStandardError("\tStarting URL outside desired restrictions.\n\r");
        toStandardError("\tFile already exists.\n\r");
        toStandardError("\tNo/invalid starting URL.\n\r");
        toStandardError("\tUnable to contact initial host.\n\r");
        break;
    }
    // The names that did not resolve were shown before the screen was
    // cleared; they are the likeliest reason, so they are named again.
    std::string host;
    int code = 0;
    for (long i = 0; tableEntryAt(HostTable, i, &host, nullptr, &code); ++i)
        if (code == HostUnresolved) toStandardError("\tUnable to resolve host name: " + safeForTerminal(host) + "\n\r");
}

// The one line a finished run leaves: what it fetched, in how long, how
// many links were broken and how many files could not be written, and where
// its maps are.
void showSummary(std::time_t started)
{
    const CrawlTotals& totals = crawlTotals();
    std::string line = std::string(settings.programid) + ": " + std::to_string(totals.documents) +
                       (totals.documents == 1 ? " document, " : " documents, ") +
                       byteAmount(static_cast<long>(totals.bytes)) + " received in " +
                       std::to_string(platform::now() - started) + " s";
    if (totals.brokenLinks > 0)
        line += "; " + std::to_string(totals.brokenLinks) +
                (totals.brokenLinks == 1 ? " broken link" : " broken links");
    if (const std::size_t unwritten = unwrittenFileCount(); unwritten > 0)
        line += "; " + std::to_string(unwritten) + (unwritten == 1 ? " file" : " files") + " could not be written";
    const std::vector<std::string> maps = mapFileNames();
    for (std::size_t i = 0; i < maps.size(); ++i) line += (i == 0 ? "; maps: " : ", ") + maps[i];
    platform::termWrite(safeForTerminal(line) + "\n\r");
    platform::termFlush();
}

// The run from the configuration to the end of the crawl.
void runSequence(int argc, char** argv)
{
    settings.timezonehours = static_cast<std::int32_t>(platform::timezoneSecondsWest() / 3600);

    requireReadableNamedFiles(argc, argv);
    const int interactive = readSettings(argc, argv);
    Text<256> startUrl;
    if (interactive != 0) askStartupQuestions(startUrl);

    validateSettings();
    prepareLocalPath();
    clearScreen();
    warnOfUncheckedCertificates();
    initLocalNames();
    reformQueuedLocalNames();
    openReportFiles(mapFiles());

    const int result = interactive != 0 ? dispatchStartingUrl(startUrl) : -1;
    if (HypertextQueue.empty()) {
        showStartFailure(result);
        shutdown(kExitFailed);
    }

    finaliseRestrictions(HypertextQueue.front());
    const std::time_t started = platform::now();
    runCrawl();
    closeReportFiles();
    tableClearAll();
    endConsole();
    showSummary(started);
}

}  // namespace

void runOrEndInOrder(const std::function<void()>& run)
{
    // The most of an exception's own text that its line shows.
    constexpr std::size_t kReasonShown = 200;
    try {
        run();
    } catch (const std::bad_alloc&) {
        // Text work anywhere in the run can run out of memory; the message
        // needs none of its own, and the unwinding has given some back for
        // the orderly end.
        platform::writeError("\n\rOut of memory. System Aborting.\n\r");
        shutdown(kExitFailed);
    } catch (const std::exception& error) {
        // A fault of the program's own: the run cannot go on, but the user
        // gets the terminal back and both maps whole.
        const std::string_view reason = std::string_view(error.what()).substr(0, kReasonShown);
        platform::writeError("\n\rUnexpected error: " + safeForTerminal(reason) + ". System Aborting.\n\r");
        shutdown(kExitFailed);
    } catch (...) {
        platform::writeError("\n\rUnexpected error. System Aborting.\n\r");
        shutdown(kExitFailed);
    }
}

ExitStatus runProgram(int argc, char** argv)
{
    if (isVersionRequest(argc, argv)) {
        std::fputs((std::string(kProgramId) + "\n").c_str(), stdout);
        return kExitNormal;
    }
    // Before the terminal is changed and anything is written to it: a signal
    // at any moment from here on (even with the banner's write held up by
    // Ctrl-S) restores the terminal and closes the maps that are open.
    installSignalHandlers(shutdownOnSignal);
    prepareTerminal();
    startConsole();
    showBanner();

    if (const char* option = unknownOption(argc, argv)) {
        toStandardError("Unknown option: " + safeForTerminal(option) + "\n\r");
        showUsage(argv[0]);
        endConsole();
        return kExitFailed;
    }
    if (isUsageRequest(argc, argv)) {
        showUsage(argv[0]);
        endConsole();
        return kExitFailed;
    }

    // Fatal ends met below startup (a keyed table out of memory, a first URL
    // without a server, a command ended by an interrupt) close the run the
    // same way.
    platform::setRunEnd(shutdown);
    installResponseFollowUp();
    installKeyCommands();
    // A wait for a server (a connect, a silent answer) ends when the user quits.
    platform::setWaitCheck([] { return keepRunningPoll() != 0; });
    // Before the configuration is read: its `add` lines are parsed as they come.
    installRobotsFetch();
    installHostClassifier(currentDocument);
    runOrEndInOrder([&] { runSequence(argc, argv); });
    if (unwrittenFileCount() > 0) return kExitFilesUnwritten;
    return crawlTotals().brokenLinks > 0 ? kExitBrokenLinks : kExitNormal;
}
