#include "crawl/probe.h"

#include <cstdint>
#include <string>

#include "console/status.h"
#include "core/settings.h"
#include "http/fetch.h"
#include "http/response.h"
#include "platform/ascii.h"
#include "report/reports.h"
#include "store/file_types.h"
#include "store/local_copy.h"
#include "store/local_names.h"
#include "url/services.h"
#include "url/url_parser.h"

namespace {

// The screen-log kind shown with the label for unknown kinds.
constexpr int kLogUnknownKind = 9;

bool answered(int status) { return status == 200 || status == 304; }

// Makes record the "/" form of its URL, whose probe answered: its remote path
// gains the "/" and its local names become the directory's index, as the
// parser forms them; where the record was found, its depth and its server's
// news stay, and the answer's state is the probe's.
void takeDirectoryForm(UrlRecord& record, UrlRecord& probe, const std::string& url)
{
    const std::int32_t depth = record.Depth;
    const SharedText<256> referer = record.Referer;
    const SharedText<256> refererPath = record.RefererPath;
    const std::uint8_t flags = record.Flags;
    parseNamedUrl(record, url, nullptr);
    record.Depth = depth;
    record.Referer = referer;
    record.RefererPath = refererPath;
    record.Flags = flags;
    record.Credentials = probe.Credentials;
    record.Content = probe.Content;
    record.Status = probe.Status;
    record.Time = probe.Time;
}

// Asks for the "/" form of record's URL; true when it answered (or the user
// declined its credentials) and record has become that form.
bool probeDirectoryForm(UrlRecord& record)
{
    const std::string directoryUrl = composeUrl(record).str() + "/";
    UrlRecordPtr probe = newNamedUrlRecord(directoryUrl, nullptr);
    if (!probe) return false;
    probe->Credentials = record.Credentials;
    const int status = fetchHead(*probe);
    if (!answered(status) && status != kStatusDeclined) return false;
    takeDirectoryForm(record, *probe, directoryUrl);
    if (answered(status)) applyContentType(record);
    return true;
}

}  // namespace

int probeUnknownType(UrlRecord& record)
{
    if (!startsWithIgnoringCase(record.Service, "http:") && !usesTls(record.Service)) return 0;
    // A known name is settled before the local copy is asked about: the
    // copy of a known type is looked for on disk, and dispatch has just
    // looked for this one.
    if (classifyFileType(record.NewFile) >= 0) return 0;
    if (checkLocalCopy(record) == kCopyNeedsNoFetch) return 0;
    if (applyContentType(record) == 0) return 0;

    // The URL as written first: a script that also answers its "/" form
    // (path info) is no directory.
    const int plain = fetchHead(record);
    if (answered(plain)) {
        // The header reader gives the names the answer's type; doing it here
        // again changes nothing then, and settles them if it did not.
        applyContentType(record);
        return 1;
    }
    // A redirection followed leaves a page in the URL's place, named as
    // HTML is: the link is given that name now.
    if (settings.redirects == RedirectPolicy::All && isRedirection(plain)) {
        record.Content = "text/html";
        applyContentType(record);
        return 1;
    }
    // Declined credentials would be declined for the "/" form as well, and a
    // server that cannot be reached cannot answer it either.
    if (plain == kStatusDeclined) return 1;

    // A "/" after a query would change the query, not make a directory.
    const std::string_view path = record.OldPath;
    if (plain != 0 && path.find('?') == std::string_view::npos && !path.ends_with('/') &&
        probeDirectoryForm(record))
        return 1;

    reportWrite(BothMaps, "\nUnknown file extension\n");
    logLine(kLogUnknownKind, "Unknown File Extension");
    return 0;
}
