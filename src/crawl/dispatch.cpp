#include "crawl/dispatch.h"

#include <string>

#include "crawl/link_queue.h"
#include "console/keys.h"
#include "console/prompts.h"
#include "http/credentials.h"
#include "parse/imagemap.h"
#include "report/reports.h"
#include "restrict/keyed_table.h"
#include "restrict/limits.h"
#include "startup/settings.h"
#include "platform/ending.h"
#include "store/local_copy.h"
#include "url/paths.h"
#include "url/remote_path.h"
#include "url/url_parser.h"

namespace {

constexpr const char* kEntryLink = "<a href=\"#%s\"><b>%s</b></a>\n";
constexpr const char* kAbsoluteLink = "<a href=\"%s\">%s</a>\n";

bool isHypertextKind(int kind)
{
    return kind == kLinkHypertext || kind == kLinkMapEntry || kind == kLinkOther;
}

// NewFile without the localpath prefix: its path from the mirror root.
std::string fromMirrorRoot(const UrlRecord& record)
{
    const auto root = static_cast<std::size_t>(settings.localpathlength);
    const std::string& file = record.NewFile.str();
    return root < file.size() ? file.substr(root) : std::string{};
}

// The reference from the current document's local file to target's. Works
// on copies: the current document is being saved under its NewFile and a
// queued record will be saved under its own, so neither name may move.
std::string relativeReference(const UrlRecord& target, const UrlRecord& base)
{
    std::string to = target.NewFile.str();
    std::string from = base.NewFile.str();
    return relativePath(to, from).str();
}

void setReplacement(UrlText* replacement, std::string_view text)
{
    if (replacement) *replacement = text;
}

// Refuses a link whose remote path is longer than a record can hold, as a
// restricted link is refused: stored cut, it would name another URL (and be
// taken for that one's duplicate). The replacement is the absolute URL with
// the whole path, or the text as found when even that does not fit.
DispatchResult refuseTooLong(std::string_view text, int kind, UrlRecord& record, const UrlRecord* current,
                             UrlText* replacement)
{
    const std::string absolute = uncutUrl(record, text, current);
    setReplacement(replacement, absolute.size() <= UrlText::capacity ? std::string_view(absolute) : text);
    if (kind == kLinkImage) reportWrite(BothMaps, "<li>Image: ");
    else if (current) reportWrite(BothMaps, "<li>Link: ");
    reportWrite(BothMaps, kAbsoluteLink, absolute, absolute);
    return DispatchRefused;
}

DispatchResult dispatch(std::string_view text, int kind, UrlText* replacement, UrlRecord* foundIn, bool starting)
{
    const KeyCommandDeferral noCommandsInside;
    if (text.empty()) {
        setReplacement(replacement, "");
        return DispatchEmpty;
    }

    UrlRecord* const current = foundIn ? foundIn : currentDocument();
    UrlRecordPtr record = newUrlRecord(text, current);
    if (!record) return DispatchRefused;

    UrlText url = composeUrl(*record);
    setReplacement(replacement, url);

    // Only a starting URL may end the run for want of a server; any other
    // text without one is refused like an unresolvable link.
    if ((record->Flags & kNoServer) != 0) {
        if (starting) {
            messageBox("ERROR: no starting server or invalid URL.", kError);
            platform::endRun(-1);
        }
        reportWrite(BothMaps, "<li>Unresolved Server: %s\n", text);
        return DispatchRefused;
    }

    if (!isFollowedService(record->Service)) {
        // Only a scheme that runs nothing becomes a live link in the maps.
        if (isSafeLinkService(record->Service))
            reportWrite(BothMaps, "<li>Service: <a href=\"%s\">%s</a>\n", url, url);
        else
            reportWrite(BothMaps, "<li>Service: %s\n", url);
        return DispatchRefused;
    }
    if ((record->Flags & kHostUnusable) != 0 ||
        tableLookup(HostTable, record->Server, false, nullptr) == HostUnresolved) {
        reportWrite(BothMaps, "<li>Unresolved Server: <a href=\"%s\">%s</a>\n", url, url);
        return DispatchRefused;
    }

    if ((isHypertextKind(kind) || kind == kLinkImage) && remotePathTooLong(text, current))
        return refuseTooLong(text, kind, *record, current, replacement);

    // Only a page's anchor can enclose an ISMAP image. An imagemap entry is
    // found in a map file, whose body holds no anchors to look ahead into.
    if ((kind == kLinkHypertext || kind == kLinkOther) && anchorHasIsmap(current)) {
        kind = kLinkMap;
        url = composeUrl(*record);
    }

    // The text that stands for the record in the page and the local map; it
    // follows the record's local name wherever that name changes below.
    const auto referenceFor = [&](const UrlRecord& target) {
        if (kind == kLinkMapEntry) return fromMirrorRoot(target);
        if (!current || kind == kLinkMap) return target.NewFile.str();
        return relativeReference(target, *current);
    };
    std::string localRef = referenceFor(*record);
    setReplacement(replacement, localRef);

    LinkQueue* queue = queueForKind(kind);
    if (isHypertextKind(kind)) {
        // A starting URL gets no line: there is no document it was found in.
        if (current) reportWrite(BothMaps, "<li>Link: ");
    } else if (kind == kLinkImage) {
        reportWrite(BothMaps, "<li>Image: ");
    } else if (kind == kLinkMap) {
        url = composeUrl(*record);
        if (locateRemoteMap(*record, current) == 0) {
            reportWrite(BothMaps, "<li>Unknown Map Type: <a href=\"%s\">%s</a>\n", url, url);
            setReplacement(replacement, url);
            return DispatchRefused;
        }
        reportWrite(BothMaps, "<li>Map: ");
        localRef = fromMirrorRoot(*record);
        if (replacement) *replacement = settings.ismap.str() + localRef;
    } else {
        reportWrite(BothMaps, "<li>UNKNOWN: ");
        return DispatchRefused;
    }

    const std::string fileBefore = record->NewFile.str();
    if (checkLocalCopy(*record) == 0) {
        // A "/"-less link to a processed directory now names its index file.
        if (record->NewFile.view() != fileBefore) {
            if (kind == kLinkMap) {
                localRef = fromMirrorRoot(*record);
                if (replacement) *replacement = settings.ismap.str() + localRef;
            } else {
                localRef = referenceFor(*record);
                setReplacement(replacement, localRef);
            }
        }
        reportWrite(LocalMap, kEntryLink, record->NewFile, localRef);
        reportWrite(RemoteMap, kEntryLink, record->NewFile, url);
        return DispatchNoFetch;
    }

    // A map link is the same map as a queued one when the map files behind
    // them are the same; the imagemap URLs that led there may differ.
    const UrlText mapUrl = kind == kLinkMap ? composeUrl(*record) : UrlText{};
    if (const UrlRecord* queued = queue->findDuplicate(kind == kLinkMap ? mapUrl : url)) {
        // A map link keeps the reference it was given above, the one every
        // link to that map gets. A map entry is referred to from the mirror
        // root, as the imagemap program reads it, never relative to a page.
        std::string duplicateRef;
        if (kind == kLinkMap) duplicateRef = localRef;
        else if (kind == kLinkMapEntry) duplicateRef = fromMirrorRoot(*queued);
        else duplicateRef = (replacement && current) ? relativeReference(*queued, *current) : queued->NewFile.str();
        if (kind != kLinkMap) setReplacement(replacement, duplicateRef);
        reportWrite(LocalMap, kEntryLink, record->NewFile, duplicateRef);
        reportWrite(RemoteMap, kEntryLink, record->NewFile, url);
        return DispatchAlreadyQueued;
    }

    const bool restricted = isHypertextKind(kind) ? isRestricted(*record) : isListRestricted(*record);
    if (restricted) {
        setReplacement(replacement, url);
        reportWrite(BothMaps, kAbsoluteLink, url, url);
        return DispatchRefused;
    }

    if (current && (kind == kLinkImage || kind == kLinkMap)) record->Depth = current->Depth;
    if (kind != kLinkMap && probeUnknownType(*record) != 0 && kind != kLinkMapEntry) {
        localRef = (replacement && current) ? relativeReference(*record, *current)
                                            : record->NewFile.str();
        setReplacement(replacement, localRef);
    }

    // Configured credentials may go to the servers the user named.
    if (starting) noteStartingServer(record->Server, record->Port);
    const bool wasEmpty = queue->empty();
    UrlRecord& queued = *record;
    queue->append(std::move(record));
    if (wasEmpty && isHypertextKind(kind)) return DispatchQueued;

    // The map file's entry in the maps is labelled with the imagemap URL
    // that led to it. The page keeps the reference set above: the imagemap
    // program of the server that serves the mirror, with the map file's
    // path, as for a map file already present.
    if (kind == kLinkMap) queued.NewPath = url;
    reportWrite(LocalMap, kEntryLink, queued.NewFile, localRef);
    reportWrite(RemoteMap, kEntryLink, queued.NewFile, url);
    return DispatchQueued;
}

}  // namespace

DispatchResult dispatchLink(std::string_view text, int kind, UrlText* replacement, UrlRecord* foundIn)
{
    return dispatch(text, kind, replacement, foundIn, false);
}

DispatchResult dispatchStartingUrl(std::string_view text) { return dispatch(text, kLinkHypertext, nullptr, nullptr, true); }
