/*
 * Brings the process-wide state to a known start by calling the reset or install function of one
 * module after another, then replaces the network connector with a guarded one. The test fixture
 * runs it before and after each test, and some tests run it again between cases, so it has to work
 * from whatever state it finds.
 */
#include "support/state.h"

#include "commands/key_commands.h"
#include "console/keys.h"
#include "crawl/dispatch.h"
#include "crawl/fetch_document.h"
#include "crawl/link_queue.h"
#include "crawl/redirects.h"
#include "crawl/robots_fetch.h"
#include "http/connection.h"
#include "http/credentials.h"
#include "http/receive.h"
#include "http/request.h"
#include "platform/beneath.h"
#include "platform/clock.h"
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "report/reports.h"
#include "restrict/hosts.h"
#include "tables/keyed_table.h"
#include "restrict/robots.h"
#include "core/settings.h"
#include "store/directories.h"
#include "store/local_copy.h"
#include "store/local_names.h"
#include "store/stylesheet_references.h"

void resetProgramState()
{
    clearLinkQueues();
    platform::setResolver({});
    platform::setFileSystemTypeQuery({});
    platform::setUnnamedFilesAllowed(true);
    platform::setNamingByDescriptorAllowed(true);
    platform::setOpenat2Allowed(true);
    // One-second waits become empty calls, so code that sleeps costs the tests no time.
    platform::setSleepOneSecond([] {});
    settings.user.clear();
    applyDefaultSettings();
    resetReportFiles();
    forgetUnwrittenFiles();
    tableClearAll();
    forgetWholeCopies();
    resetLocalNames();
    resetStylesheetReferences();
    forgetKnownDirectories();
    resetStartingServers();
    resetCrawlTotals();
    resetRedirections();
    forgetDeferredKeyCommand();
    installKeyCommands();
    resetRobots();
    installResponseFollowUp();
    installRobotsFetch();
    installHostClassifier(currentDocument);
    platform::setReceiveTimeout(120);
    closeFinishedConnections();
    forgetConnectHistory();
    forgetServerTimeouts();
    platform::setWaitCheck({});
    platform::closeRootDirectory();
    // No test can start a server on the privileged port 80, so whatever
    // answers there belongs to the machine: the robots.txt that each new
    // test host without a port is asked for must never reach it.
    platform::setConnector([](const platform::Address& address, std::uint16_t port, bool* socketFailed) {
        // Other ports go to the real connect, which keeps test servers on their own ports
        // reachable.
        if (port != 80) return platform::systemConnect(address, port, socketFailed);
        // The flag pointer may be null. It is set to false so that the -1 below reads as a failed
        // connection, not as a failure to create a socket.
        if (socketFailed) *socketFailed = false;
        return -1;
    });
}
