#include "crawl/crawl_loop.h"

#include <string_view>

#include "console/keys.h"
#include "console/status.h"
#include "crawl/link_queue.h"
#include "crawl/fetch_document.h"
#include "http/connection.h"
#include "http/request.h"
#include "report/reports.h"
#include "core/settings.h"
#include "store/local_copy.h"
#include "store/stylesheet_references.h"
#include "url/services.h"

namespace {

// text without its first n characters; empty when it is not that long.
std::string_view after(std::string_view text, std::size_t n)
{
    return n < text.size() ? text.substr(n) : std::string_view{};
}

bool anyQueued() { return !HypertextQueue.empty() || !ImageQueue.empty() || !MapQueue.empty(); }

// The record's entry in both maps. The lines dispatch writes for the links
// found in the document fall between its "<ol>" and the loop's "</ol>".
void writeMapEntry(const UrlRecord& record, const UrlText& url)
{
    const auto rootLength = static_cast<std::size_t>(settings.localpathlength);
    const std::string_view newFile = record.NewFile;

    reportWrite(LocalMap, "<LI><a href=\"%s\">&lt;Go&gt;</a> ", after(newFile, rootLength + 1));
    reportWrite(RemoteMap, "<LI><a href=\"%s\">&lt;Go&gt;</a> ", url);
    reportWrite(LocalMap, "<a name=\"%s\"><b>%s</b></a>\n", newFile, record.NewPath);
    reportWrite(RemoteMap, "<a name=\"%s\"><b>%s</b></a>\n", newFile, url);

    const std::string indexSuffix = "/" + settings.index.str();
    if (newFile.ends_with(indexSuffix)) {
        reportWrite(BothMaps, " -- ");
        reportWrite(BothMaps, "<I><a name=\"%s\">Directory </a>\n",
                    newFile.substr(0, newFile.size() - indexSuffix.size()));
        reportWrite(BothMaps, "Reference</I>\n");
    }

    if (!record.Referer.empty()) {
        reportWrite(BothMaps, " -- First found at depth %ld by ", static_cast<long>(record.Depth) + 1);
        reportWrite(RemoteMap, "<a href=\"#%s\"><b>%s</b></a>\n", record.RefererPath, record.Referer);
        reportWrite(LocalMap, "<a href=\"#%s\"><b>%s</b></a>\n", record.RefererPath,
                    after(record.RefererPath, rootLength));
    }
    reportOpenList(BothMaps);
}

// Images are taken first, then imagemap files, then documents, so that what
// a document refers to is fetched right after it and before the next one.
int chooseKind()
{
    if (!ImageQueue.empty()) return kLinkImage;
    if (!MapQueue.empty()) return kLinkMap;
    return kLinkHypertext;
}

void releaseAll()
{
    while (!HypertextQueue.empty()) releaseHead(kLinkHypertext);
    while (!ImageQueue.empty()) releaseHead(kLinkImage);
    while (!MapQueue.empty()) releaseHead(kLinkMap);
}

}  // namespace

int runCrawl()
{
    while (anyQueued()) {
        showQueueStatus();
        handleKeyCommand();

        const int kind = chooseKind();
        // The record stays at the head of its queue for the whole iteration;
        // a key command may only append, so the pointer stays good.
        UrlRecord& record = *queueForKind(kind)->front();
        const UrlText url = composeUrl(record);
        showCurrentUrl(url, record.NewFile);
        writeMapEntry(record, url);

        bool keep = false;
        // With nothing stored an image is of no use; a stylesheet is, for
        // the references it maps.
        const bool useless = !storesDocuments() && kind == kLinkImage && !record.Stylesheet;
        if (checkLocalCopy(record) == kCopyMustBeFetched && !useless)
            keep = fetchDocument(record, kind) == FetchOutcome::RetryAsDirectory;

        // Kept for its directory form, it must not hold a connection or a
        // body file into the next iteration; and a connection left with a
        // body unread may still serve the next request.
        httpClose(record);
        if (!keep) releaseHead(kind);
        reportCloseList(BothMaps);

        if (!keepRunningPoll()) releaseAll();
    }
    closeFinishedConnections();
    writeStylesheetReferences();
    return 0;
}
