#include "startup/shutdown.h"

#include <csignal>
#include <cstdlib>

#include "console/console.h"
#include "http/request.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "report/reports.h"
#include "startup/signals.h"

namespace {
// What the terminal is given to take the handler's last line end.
constexpr unsigned kTerminalWaitSeconds = 1;
}  // namespace

void shutdown(int status)
{
    // exit() unwinds nothing: a copy being staged would keep its name.
    platform::removeStagingFiles();
    // A connection kept for the next request is ended as the server expects.
    closeFinishedConnections();
    // A signal while the files are closed and the terminal restored still
    // does both, in the handler; once they are done it ends the process at
    // once (the exit runs the destructors the handler would read).
    closeReportFiles();
    endConsole();
    installSignalHandlers(SIG_DFL);
    std::exit(status);
}

void shutdownOnSignal(int signal)
{
    installSignalHandlers(SIG_DFL);
    platform::removeStagingFiles();
    closeReportFilesAtSignal();
    // A terminal whose output is stopped (Ctrl-S) would hold the handler in
    // its write for good, with the signal's status never given.
    endWithin(kTerminalWaitSeconds, signal);
    endConsoleAtSignal();
    platform::endProcessNow(signal);
}
