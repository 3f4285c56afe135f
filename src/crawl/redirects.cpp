#include "crawl/redirects.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/status.h"
#include "core/settings.h"
#include "crawl/dispatch.h"
#include "http/response.h"
#include "platform/files.h"
#include "report/reports.h"
#include "store/local_copy.h"
#include "tables/keyed_table.h"
#include "url/services.h"
#include "url/url_parser.h"

namespace {

// Browsers give up after about twenty; ten in a row is more than any site
// that means its redirections needs.
constexpr int kMostInARow = 10;

const UrlRecord* fetchedRecord = nullptr;
int fetchedKind = kLinkHypertext;

struct PendingPage {
    const UrlRecord* record = nullptr;
    RedirectPage page;
};
PendingPage pending;

// Every redirection followed, from the URL that answered it to its target
// (each URL is fetched once, so it redirects to one place at most), and the
// longest run of redirections that led to each target.
std::unordered_map<std::string, std::string> redirectedTo;
std::unordered_map<std::string, int> inARow;

// Whether following the redirections from `to` comes back to `from`: then
// from's redirection would close a loop.
bool leadsBack(const std::string& from, std::string to)
{
    for (std::size_t step = 0; step <= redirectedTo.size(); ++step) {
        if (to == from) return true;
        const auto next = redirectedTo.find(to);
        if (next == redirectedTo.end()) return false;
        to = next->second;
    }
    return false;
}

int redirectionsInto(const std::string& url)
{
    const auto found = inARow.find(url);
    return found == inARow.end() ? 0 : found->second;
}

void reportNotFollowed(int status, std::string_view location)
{
    logLine(kLogPlain, "  " + std::to_string(status) + " not followed (redirects 302): " + std::string(location) +
                           "; `redirects all` follows it");
    reportWrite(BothMaps, "<br>%ld not followed (redirects 302): %s; `redirects all` follows it\n",
                static_cast<long>(status), location);
}

void reportCut(std::string_view why, const std::string& to)
{
    logLine(kLogPlain, "  *** " + std::string(why) + ": " + to);
    reportWrite(BothMaps, "<br>%s: %s\n", why, to);
}

// An image that moved is an image still, and a stylesheet a stylesheet (to
// be read for its references also when nothing is stored); anything else is
// a document.
int targetKind()
{
    if (fetchedKind != kLinkImage) return kLinkHypertext;
    return fetchedRecord && fetchedRecord->Stylesheet ? kLinkStylesheet : kLinkImage;
}

// The files of images that redirected, by the URL of their target: each is
// to be a copy of the target's file once that is saved. A page shows an
// image by the name its link was given before the image was asked for, and
// a browser follows no page's refresh for an image.
std::unordered_map<std::string, std::vector<std::string>> copiesOfTarget;

// Has file become a copy of the image at url: now when that was saved
// already, else once it is.
void copyTargetImage(const std::string& url, const std::string& file)
{
    if (const TableEntry* saved = tableFind(VisitedTable, url, false)) {
        const std::string savedFile(saved->text());
        if (platform::fileExists(savedFile)) {
            if (savedFile != file) saveCopyOfFile(savedFile, file);
            return;
        }
    }
    copiesOfTarget[url].push_back(file);
}

void followRedirection(UrlRecord& record, std::string_view location)
{
    // The page left in the record's place is HTML, and named as HTML is
    // before any reference to it is made from its own file. An image keeps
    // its name: a copy of its target takes it.
    const bool image = targetKind() == kLinkImage;
    if (!image) {
        record.Content = "text/html";
        applyContentType(record);
    }

    const std::string from = composeUrl(record).str();
    const UrlRecordPtr parsed = newUrlRecord(location, &record);
    const std::string to = parsed ? composeUrl(*parsed).str() : std::string(location);
    const int run = redirectionsInto(from) + 1;
    RedirectPage page{to, to, false};
    if (leadsBack(from, to)) {
        reportCut("Redirect loop", to);
    } else if (run > kMostInARow) {
        reportCut("More than " + std::to_string(kMostInARow) + " redirects", to);
    } else {
        UrlText reference;
        const DispatchResult result = dispatchRedirection(location, targetKind(), record, &reference);
        reportWrite(BothMaps, "<BR>Document moved to: %s<BR>\n", location);
        if (result != DispatchRefused && result != DispatchEmpty) {
            page.href = reference.str();
            page.local = true;
            if (image) {
                page.copyOfTarget = true;
                copyTargetImage(to, record.NewFile.str());
            }
        }
        redirectedTo.emplace(from, to);
        int& into = inARow[to];
        into = std::max(into, run);
    }
    pending = PendingPage{&record, std::move(page)};
}

}  // namespace

void handleRedirection(UrlRecord& record, int status, std::string_view location)
{
    if (settings.redirects == RedirectPolicy::Only302) {
        // A 302 goes to dispatch as a link found in the record that
        // answered it, whichever exchange that was.
        if (status == 302) {
            dispatchLink(location, kLinkHypertext, nullptr, &record);
            reportWrite(BothMaps, "<BR>Document moved to: %s<BR>\n", location);
        } else if (&record == fetchedRecord) {
            reportNotFollowed(status, location);
        }
        return;
    }
    if (&record == fetchedRecord && followsRedirection(status)) followRedirection(record, location);
}

void copyToRedirectedImages(const UrlRecord& saved)
{
    if (copiesOfTarget.empty()) return;
    const auto waiting = copiesOfTarget.find(composeUrl(saved).str());
    if (waiting == copiesOfTarget.end()) return;
    const std::vector<std::string> files = std::move(waiting->second);
    copiesOfTarget.erase(waiting);
    for (const std::string& file : files)
        if (file != saved.NewFile.view()) saveCopyOfFile(saved.NewFile.str(), file);
}

void setFetchedRecord(const UrlRecord* record, int kind)
{
    fetchedRecord = record;
    fetchedKind = kind;
}

std::optional<RedirectPage> takeRedirectPage(const UrlRecord& record)
{
    if (pending.record != &record) return std::nullopt;
    PendingPage taken = std::move(pending);
    pending = PendingPage{};
    return std::move(taken.page);
}

void resetRedirections()
{
    fetchedRecord = nullptr;
    fetchedKind = kLinkHypertext;
    pending = PendingPage{};
    redirectedTo.clear();
    inARow.clear();
    copiesOfTarget.clear();
}
