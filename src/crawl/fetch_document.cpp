#include "crawl/fetch_document.h"

#include <optional>
#include <string>

#include "console/keys.h"
#include "crawl/commands.h"
#include "crawl/dispatch.h"
#include "crawl/link_queue.h"
#include "crawl/redirects.h"
#include "http/fetch.h"
#include "http/header_block.h"
#include "http/request.h"
#include "http/response.h"
#include "report/reports.h"
#include "core/settings.h"
#include "store/directories.h"
#include "store/document.h"
#include "store/file_types.h"
#include "store/local_copy.h"
#include "console/status.h"
#include "url/services.h"

namespace {

constexpr int kFirstBrokenStatus = 400;

// What the crawl has fetched so far; crawlTotals reads it, resetCrawlTotals
// clears it.
CrawlTotals totals;

// Whether a name that brought nothing may be a directory asked for without
// its "/": not when it already names the index, not when its path is a
// directory already, and not for a query, which "/" would turn into another.
bool mayBeDirectory(const UrlRecord& record)
{
    const std::string_view file = record.NewFile;
    const std::size_t slash = file.rfind('/');
    if (slash == std::string_view::npos) return false;
    if (file.substr(slash + 1) == settings.index.view()) return false;
    const std::string_view path = record.OldPath;
    return !path.ends_with('/') && path.find('?') == std::string_view::npos;
}

void reportIncomplete(const UrlRecord& record)
{
    const UrlText url = composeUrl(record);
    logLine(kLogPlain, "  *** Incomplete transfer: " + url.str());
    reportWrite(BothMaps, "<br>Incomplete transfer: %s\n", url);
}

// Whether the answer's header block is one to act on: it began with a status
// line and ended. Anything else is told as an incomplete transfer and
// neither saved nor read for links, so no copy is replaced by it.
bool answerUsable(const UrlRecord& record)
{
    if (!record.Answer.statusLine) {
        const UrlText url = composeUrl(record);
        logLine(kLogPlain, "  *** No valid status line in the answer: " + url.str());
        reportWrite(BothMaps, "<br>No valid status line in the answer: %s\n", url);
        reportIncomplete(record);
        return false;
    }
    if (!record.Answer.headersEnded) {
        reportIncomplete(record);
        return false;
    }
    return true;
}

// An answer that says the link leads nowhere: an error status, or the
// credentials its realm asked for declined.
bool isBroken(const UrlRecord& record)
{
    return record.Answer.statusLine && record.Status >= kFirstBrokenStatus;
}

// One line on the screen and in both maps, the local map's marked so that
// the entry above it reads as broken (and a checker finds it by its class).
void reportBroken(const UrlRecord& record)
{
    ++totals.brokenLinks;
    const std::string status = std::to_string(record.Status) + " " +
                               std::string(record.Status == kStatusDeclined ? std::string_view("Credentials Declined")
                                                                            : reasonPhrase(record.Status));
    const UrlText url = composeUrl(record);
    logLine(kLogPlain, "  *** Broken link (" + status + "): " + url.str());
    reportWrite(LocalMap, "<br><span class=\"broken\">[broken]</span> Broken link (%s): %s\n", status, url);
    reportWrite(RemoteMap, "<br>Broken link (%s): %s\n", status, url);
}

}  // namespace

FetchOutcome fetchDocument(UrlRecord& record, int kind)
{
    // When nothing is stored only the headers of a document that is not HTML
    // are of use; an imagemap file's entries and a stylesheet's references
    // are followed, so their bodies are always needed.
    const bool headersOnly = !storesDocuments() && kind != kLinkMap && !record.Stylesheet &&
                             classifyFileType(record.NewFile) != kFileTypeHtml;
    const ExchangeMode mode = headersOnly ? ExchangeMode::HeadersOnly : ExchangeMode::Document;
    // While the server works on the request, the file the copy will be
    // written to is made: for this document's request only, not for the
    // robots.txt or probe an exchange may make on the way.
    const auto previous = setWhileAnswerComes([&record](UrlRecord& asked) {
        if (&asked == &record) prepareCopy(record);
    });
    setFetchedRecord(&record, kind);
    const int exchanged = httpExchange(record, "GET", mode);
    setFetchedRecord(nullptr, kind);
    setWhileAnswerComes(previous);
    const std::optional<RedirectPage> redirectPage = takeRedirectPage(record);
    if (exchanged == 0) return FetchOutcome::Finished;
    if (isBroken(record)) reportBroken(record);

    // A followed redirection's body is no document: a page that leads to
    // the target takes the URL's place.
    if (redirectPage) {
        if (answerUsable(record) && keepRunningPoll() != 0) saveRedirectPage(record, *redirectPage);
        if (record.Length > 0) totals.bytes += record.Length;
        return FetchOutcome::Finished;
    }

    if (record.Length > 0 || record.Status == 304) {
        if (!answerUsable(record)) {
            totals.bytes += record.Length;
            return FetchOutcome::Finished;
        }
        if (keepRunningPoll() != 0 && makeDirectories(record.NewFile) == 0) {
            const DocumentKind type = saveDocument(record, linkDispatch(), kind == kLinkMap);
            if (type != kDocumentNone) {
                ++totals.documents;
                copyToRedirectedImages(record);
                runDocumentCommand(record, type);
            }
        }
        if (record.Length > 0) totals.bytes += record.Length;
        return FetchOutcome::Finished;
    }

    // A server that kept silent is not asked for the directory form as well.
    if (record.Answer.timedOut) return FetchOutcome::Finished;
    if (mayBeDirectory(record)) {
        queueForKind(kind)->retryAsDirectory(record, settings.index);
        return FetchOutcome::RetryAsDirectory;
    }
    reportWrite(BothMaps, "Bad URL\n");
    return FetchOutcome::Finished;
}

const CrawlTotals& crawlTotals() { return totals; }
void resetCrawlTotals() { totals = CrawlTotals{}; }

void installResponseFollowUp()
{
    ResponseFollowUp followUp;
    followUp.redirect = handleRedirection;
    followUp.settled = [](UrlRecord& record) {
        // An imagemap file keeps the name its map link gave it.
        if (&record == MapQueue.front()) return;
        applyContentType(record);
    };
    setResponseFollowUp(std::move(followUp));
}
