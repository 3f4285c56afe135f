#include "support/state.h"

#include "crawl/fetch_document.h"
#include "crawl/link_queue.h"
#include "http/credentials.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "report/reports.h"
#include "restrict/keyed_table.h"
#include "startup/settings.h"
#include "store/local_names.h"

void resetProgramState()
{
    clearLinkQueues();
    platform::setResolver({});
    platform::setFileSystemTypeQuery({});
    platform::setUnnamedFilesAllowed(true);
    platform::setSleepOneSecond([] {});
    settings.user.clear();
    applyDefaultSettings();
    resetReportFiles();
    tableClearAll();
    resetLocalNames();
    resetStartingServers();
    resetCrawlTotals();
    installResponseFollowUp();
    platform::setReceiveTimeout(120);
}
