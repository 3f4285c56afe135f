#include "startup/shutdown.h"

#include <csignal>
#include <cstdlib>

#include "console/console.h"
#include "platform/ending.h"
#include "platform/files.h"
#include "report/reports.h"
#include "startup/signals.h"

void shutdown(int status)
{
    // A further signal while the files are closed ends the process at once.
    installSignalHandlers(SIG_DFL);
    // exit() unwinds nothing: a copy being staged would keep its name.
    platform::removeStagingFiles();
    closeReportFiles();
    endConsole();
    std::exit(status);
}

void shutdownOnSignal(int signal)
{
    installSignalHandlers(SIG_DFL);
    platform::removeStagingFiles();
    closeReportFilesAtSignal();
    endConsoleAtSignal();
    platform::endProcessNow(signal);
}
