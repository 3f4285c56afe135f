#include "crawl/dispatch.h"

#include <optional>
#include <string>

#include "crawl/link_queue.h"
#include "crawl/probe.h"
#include "crawl/remote_map.h"
#include "console/keys.h"
#include "console/prompts.h"
#include "http/credentials.h"
#include "parse/imagemap.h"
#include "report/reports.h"
#include "tables/keyed_table.h"
#include "restrict/hosts.h"
#include "restrict/limits.h"
#include "core/settings.h"
#include "platform/ending.h"
#include "core/text.h"
#include "store/local_copy.h"
#include "store/local_names.h"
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

// The reference from the current document's local file to target's. Neither
// name may move: the current document is being saved under its NewFile and a
// queued record will be saved under its own.
std::string relativeReference(const UrlRecord& target, const UrlRecord& base)
{
    return relativePathText(target.NewFile.view(), base.NewFile.view());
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
    else if (isRequisiteKind(kind)) reportWrite(BothMaps, "<li>Resource: ");
    else if (current) reportWrite(BothMaps, "<li>Link: ");
    reportWrite(BothMaps, kAbsoluteLink, absolute, absolute);
    return DispatchRefused;
}

// One link's way through dispatch, a step per member: its record and local
// names, the refusals its record alone decides, the line its kind begins in
// the maps, the local copy that may stand, a queued duplicate, the limits,
// and the queue. A step that decides the link's fate returns the result;
// nothing means the link goes on to the next.
// The record the next link is parsed into. Most links are refused or found
// queued already, and a record is too large for the allocator's quick path:
// one for every link cost 9 % more instructions, a third of them in free.
// A refused link's record is kept here for the next one; a queued link's
// goes into its queue, and the next link gets a new one.
UrlRecordPtr spareRecord;

// A record parsed from text, the spare one when there is one.
UrlRecordPtr linkRecord(std::string_view text, UrlRecord* referrer)
{
    UrlRecordPtr record = std::move(spareRecord);
    if (!record) return newUrlRecord(text, referrer);
    // What the parse does not set is what another link left.
    record->Next.reset();
    record->Referer.clear();
    record->RefererPath.clear();
    record->Content.clear();
    record->NewFile.clear();
    record->NewPath.clear();
    record->NamesFormed = 0;
    record->Stylesheet = false;
    parseUrl(*record, text, referrer);
    return record;
}

// The record of a link. The host limit refuses a page's link to a host
// outside it, so such a host is not looked up for it; an image, what a page
// needs to look right or an imagemap file is fetched from any host.
UrlRecordPtr parseLink(std::string_view text, int kind, UrlRecord* referrer)
{
    if (!isHypertextKind(kind)) return linkRecord(text, referrer);
    const HostLimitFirst limitFirst;
    return linkRecord(text, referrer);
}

class LinkDispatch {
public:
    LinkDispatch(std::string_view text, int kind, UrlText* replacement, UrlRecord* current, bool starting)
        : text_(text), kind_(kind), replacement_(replacement), current_(current), starting_(starting),
          record_(parseLink(text, kind, current))
    {
    }
    // A redirection's target stands where the URL that redirected stood: a
    // redirection is no link, so it goes no level deeper. Nor is it a
    // duplicate of that URL, which the queue takes its "/" form for: "/d"
    // that sends the browser to "/d/" would otherwise never be fetched.
    void asRedirection()
    {
        if (!record_ || !current_) return;
        record_->Depth = current_->Depth;
        notDuplicate_ = current_;
    }
    LinkDispatch(const LinkDispatch&) = delete;
    LinkDispatch& operator=(const LinkDispatch&) = delete;
    ~LinkDispatch()
    {
        if (record_ && !spareRecord && !record_->Socket && !record_->BodyFile) spareRecord = std::move(record_);
    }

    DispatchResult run();

private:
    void giveNames();
    std::optional<DispatchResult> refuseUnusable();
    std::optional<DispatchResult> beginMapLine();
    std::optional<DispatchResult> keepLocalCopy();
    std::optional<DispatchResult> takeDuplicate();
    std::optional<DispatchResult> refuseRestricted();
    DispatchResult queueLink();

    std::string referenceFor(const UrlRecord& target) const;
    std::string localReference(const UrlRecord& target) const;
    void setLocalReplacement(const std::string& localRef) const;

    const std::string_view text_;
    int kind_;
    UrlText* const replacement_;
    UrlRecord* const current_;
    const bool starting_;
    UrlRecordPtr record_;
    const UrlRecord* notDuplicate_ = nullptr;

    // The link's URL as found: what the maps and a refused link's
    // replacement show, also after the record has become the map file a map
    // link leads to or the directory a probe found.
    std::string url_;

    // The queue giveNames searched for the URL, null when it did not, and
    // what it found: nothing changes that queue before takeDuplicate asks.
    const LinkQueue* twinQueue_ = nullptr;
    const UrlRecord* twin_ = nullptr;

    LinkQueue* queue_ = nullptr;
};

DispatchResult LinkDispatch::run()
{
    if (!record_) return DispatchRefused;
    url_ = record_->url();
    giveNames();
    if (const auto refused = refuseUnusable()) return *refused;

    if ((isHypertextKind(kind_) || kind_ == kLinkImage || isRequisiteKind(kind_)) &&
        remotePathTooLong(text_, current_))
        return refuseTooLong(text_, kind_, *record_, current_, replacement_);

    // Only a page's anchor can enclose an ISMAP image. An imagemap entry is
    // found in a map file, whose body holds no anchors to look ahead into.
    if ((kind_ == kLinkHypertext || kind_ == kLinkOther) && anchorHasIsmap(current_)) kind_ = kLinkMap;

    if (const auto decided = beginMapLine()) return *decided;
    if (const auto decided = keepLocalCopy()) return *decided;
    if (const auto decided = takeDuplicate()) return *decided;
    if (const auto decided = refuseRestricted()) return *decided;
    return queueLink();
}

// Most links lead where others led before: a URL saved or queued under the
// names formed for it gives them to the link, which saves forming them (the
// claims they made stand). Forming them again for every link costs 9 % of
// a mirror's CPU time.
void LinkDispatch::giveNames()
{
    if (recallSavedNames(*record_, url_)) return;
    twinQueue_ = queueForKind(kind_);
    twin_ = twinQueue_ ? twinQueue_->findDuplicate(url_, notDuplicate_) : nullptr;
    if (twin_ && twin_->urlIs(url_) && namesFormedFor(*twin_, url_)) {
        record_->NewFile = twin_->NewFile.view();
        record_->NewPath = twin_->NewPath.view();
        return;
    }
    formLocalNames(*record_);
}

// The refusals the record alone decides: no server, no port, a scheme not
// followed, a host that cannot be used.
std::optional<DispatchResult> LinkDispatch::refuseUnusable()
{
    const UrlRecord& record = *record_;
    // Only a starting URL may end the run for want of a server; any other
    // text without one is refused like an unresolvable link. A server in
    // brackets that is no address stays in the page as it was written.
    if ((record.Flags & (kNoServer | kBadAddress)) != 0) {
        if (starting_) {
            messageBox("ERROR: no starting server or invalid URL.", kError);
            platform::endRun(-1);
        }
        setReplacement(replacement_, (record.Flags & kBadAddress) != 0 ? text_ : std::string_view(url_));
        reportWrite(BothMaps, "<li>Unresolved Server: %s\n", text_);
        return DispatchRefused;
    }
    // A port that is none would reach another port: such a URL is no URL,
    // and a run is never started on one.
    if ((record.Flags & kBadPort) != 0) {
        if (starting_) {
            messageBox("ERROR: invalid port (not a number from 1 to 65535) in starting URL " + std::string(text_),
                       kError);
            platform::endRun(-1);
        }
        setReplacement(replacement_, text_);
        reportWrite(BothMaps, "<li>Invalid Port: %s\n", text_);
        return DispatchRefused;
    }

    if (!isFollowedService(record.Service)) {
        setReplacement(replacement_, url_);
        // Only a scheme that runs nothing becomes a live link in the maps.
        if (isSafeLinkService(record.Service))
            reportWrite(BothMaps, "<li>Service: <a href=\"%s\">%s</a>\n", url_, url_);
        else
            reportWrite(BothMaps, "<li>Service: %s\n", url_);
        return DispatchRefused;
    }
    if ((record.Flags & kHostUnusable) != 0 ||
        tableLookup(HostTable, record.Server, false, nullptr) == HostUnresolved) {
        setReplacement(replacement_, url_);
        reportWrite(BothMaps, "<li>Unresolved Server: <a href=\"%s\">%s</a>\n", url_, url_);
        return DispatchRefused;
    }
    return std::nullopt;
}

// The text that stands for the record in the page and the local map; it
// follows the record's local name wherever that name changes. It is formed
// only where a map line or the replacement reads it: a refused link is
// replaced by its URL.
std::string LinkDispatch::referenceFor(const UrlRecord& target) const
{
    if (kind_ == kLinkMapEntry) return fromMirrorRoot(target);
    if (!current_ || kind_ == kLinkMap) return target.NewFile.str();
    return relativeReference(target, *current_);
}

// A map link is referred to by its map file's path from the mirror root,
// as the imagemap program of the server that serves the mirror reads it.
std::string LinkDispatch::localReference(const UrlRecord& target) const
{
    return kind_ == kLinkMap ? fromMirrorRoot(target) : referenceFor(target);
}

void LinkDispatch::setLocalReplacement(const std::string& localRef) const
{
    if (kind_ == kLinkMap) {
        if (replacement_) *replacement_ = settings.ismap.str() + localRef;
    } else {
        setReplacement(replacement_, localRef);
    }
}

// The start of the link's line in both maps, by its kind; a map link's
// record becomes its map file's here, and a link of no kind goes no further.
std::optional<DispatchResult> LinkDispatch::beginMapLine()
{
    queue_ = queueForKind(kind_);
    if (isHypertextKind(kind_)) {
        // A starting URL gets no line: there is no document it was found in.
        if (current_) reportWrite(BothMaps, "<li>Link: ");
    } else if (kind_ == kLinkImage) {
        reportWrite(BothMaps, "<li>Image: ");
    } else if (isRequisiteKind(kind_)) {
        reportWrite(BothMaps, "<li>Resource: ");
    } else if (kind_ == kLinkMap) {
        if (locateRemoteMap(*record_, current_) == 0) {
            reportWrite(BothMaps, "<li>Unknown Map Type: <a href=\"%s\">%s</a>\n", url_, url_);
            setReplacement(replacement_, url_);
            return DispatchRefused;
        }
        reportWrite(BothMaps, "<li>Map: ");
    } else {
        reportWrite(BothMaps, "<li>UNKNOWN: ");
        setReplacement(replacement_, referenceFor(*record_));
        return DispatchRefused;
    }
    return std::nullopt;
}

std::optional<DispatchResult> LinkDispatch::keepLocalCopy()
{
    if (checkLocalCopy(*record_) != kCopyNeedsNoFetch) return std::nullopt;
    // The local name may have changed: a "/"-less link to a processed
    // directory now names its index file.
    const std::string localRef = localReference(*record_);
    setLocalReplacement(localRef);
    reportWrite(LocalMap, kEntryLink, record_->NewFile, localRef);
    reportWrite(RemoteMap, kEntryLink, record_->NewFile, url_);
    return DispatchNoFetch;
}

std::optional<DispatchResult> LinkDispatch::takeDuplicate()
{
    // A map link is the same map as a queued one when the map files behind
    // them are the same; the imagemap URLs that led there may differ.
    const bool mapLink = kind_ == kLinkMap;
    const UrlRecord* const duplicate = !mapLink && twinQueue_ == queue_ ? twin_
                                       : queue_->findDuplicate(mapLink ? record_->url() : url_, notDuplicate_);
    if (!duplicate) return std::nullopt;

    // A map link keeps the reference every link to that map gets. A map
    // entry is referred to from the mirror root, as the imagemap program
    // reads it, never relative to a page.
    std::string duplicateRef;
    if (mapLink) {
        duplicateRef = localReference(*record_);
        setLocalReplacement(duplicateRef);
    } else {
        if (kind_ == kLinkMapEntry) duplicateRef = fromMirrorRoot(*duplicate);
        else if (replacement_ && current_) duplicateRef = relativeReference(*duplicate, *current_);
        else duplicateRef = duplicate->NewFile.str();
        setReplacement(replacement_, duplicateRef);
    }
    reportWrite(LocalMap, kEntryLink, record_->NewFile, duplicateRef);
    reportWrite(RemoteMap, kEntryLink, record_->NewFile, url_);
    return DispatchAlreadyQueued;
}

std::optional<DispatchResult> LinkDispatch::refuseRestricted()
{
    // The host and path limits judge against the document being processed,
    // not where the link was found: an imagemap entry was found in its map file.
    const bool restricted =
        isHypertextKind(kind_) ? isRestricted(*record_, currentDocument()) : isListRestricted(*record_);
    if (!restricted) return std::nullopt;
    setReplacement(replacement_, url_);
    reportWrite(BothMaps, kAbsoluteLink, url_, url_);
    return DispatchRefused;
}

DispatchResult LinkDispatch::queueLink()
{
    // What a document shows or needs goes no level deeper than the document.
    if (current_ && (kind_ == kLinkImage || kind_ == kLinkMap || isRequisiteKind(kind_)))
        record_->Depth = current_->Depth;
    record_->Stylesheet = kind_ == kLinkStylesheet;
    std::string localRef = localReference(*record_);
    // From here the link is queued. Its names are still the ones formed for
    // its URL (a map link's record has become its map file's); whatever
    // changes them from here, the probe or the answer's content type,
    // unmarks them.
    UrlRecord& queued = *record_;
    if (kind_ != kLinkMap) noteFormedLocalNames(queued, url_);
    if (kind_ != kLinkMap && probeUnknownType(queued) != 0 && kind_ != kLinkMapEntry)
        localRef = (replacement_ && current_) ? relativeReference(queued, *current_) : queued.NewFile.str();
    setLocalReplacement(localRef);

    // Configured credentials may go to the servers the user named.
    if (starting_) noteStartingServer(queued.Server, queued.Port);
    const bool wasEmpty = queue_->empty();
    queue_->append(std::move(record_));
    if (wasEmpty && isHypertextKind(kind_)) return DispatchQueued;

    // The map file's entry in the maps is labelled with the imagemap URL
    // that led to it. The page keeps the reference set above: the imagemap
    // program of the server that serves the mirror, with the map file's
    // path, as for a map file already present.
    if (kind_ == kLinkMap) queued.NewPath = url_;
    reportWrite(LocalMap, kEntryLink, queued.NewFile, localRef);
    reportWrite(RemoteMap, kEntryLink, queued.NewFile, url_);
    return DispatchQueued;
}

DispatchResult dispatch(std::string_view text, int kind, UrlText* replacement, UrlRecord* foundIn, bool starting,
                        bool referrerDepth = false)
{
    const KeyCommandDeferral noCommandsInside;
    if (text.empty()) {
        setReplacement(replacement, "");
        return DispatchEmpty;
    }
    LinkDispatch link(text, kind, replacement, foundIn ? foundIn : currentDocument(), starting);
    if (referrerDepth) link.asRedirection();
    return link.run();
}

}  // namespace

DispatchResult dispatchLink(std::string_view text, int kind, UrlText* replacement, UrlRecord* foundIn)
{
    return dispatch(text, kind, replacement, foundIn, false);
}

namespace {

class DispatchSink final : public LinkSink {
public:
    LinkOutcome link(std::string_view text, int kind, UrlRecord& foundIn, UrlText& replacement) override
    {
        const DispatchResult result = dispatchLink(text, kind, &replacement, &foundIn);
        return result == DispatchRefused ? LinkOutcome::Refused : LinkOutcome::Taken;
    }

    std::optional<std::string> formAction(std::string_view text, UrlRecord& document) override
    {
        // Named as a link is, though never fetched: its components claim
        // their local names in the order the page shows them.
        UrlRecordPtr target = newNamedUrlRecord(text, &document);
        if (!target) return std::nullopt;
        return uncutUrl(*target, text, &document);
    }
};

}  // namespace

namespace {
DispatchSink dispatchSink;
}  // namespace

LinkSink& linkDispatch() { return dispatchSink; }

DispatchResult dispatchRedirection(std::string_view location, int kind, UrlRecord& from, UrlText* replacement)
{
    return dispatch(location, kind, replacement, &from, false, true);
}

DispatchResult dispatchStartingUrl(std::string_view text) { return dispatch(text, kLinkHypertext, nullptr, nullptr, true); }
