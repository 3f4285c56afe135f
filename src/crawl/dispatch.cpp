#include "crawl/dispatch.h"

#include <functional>
#include <string>
#include <unordered_map>

#include "crawl/link_queue.h"
#include "console/keys.h"
#include "console/prompts.h"
#include "http/credentials.h"
#include "parse/imagemap.h"
#include "report/reports.h"
#include "tables/keyed_table.h"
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
    else if (current) reportWrite(BothMaps, "<li>Link: ");
    reportWrite(BothMaps, kAbsoluteLink, absolute, absolute);
    return DispatchRefused;
}

// The record each link is parsed into, reused from one link to the next,
// so that a refused or duplicate link costs no record of its own. A link
// dispatched while another is (a key command's) gets a fresh one. What a
// queue keeps is a copy sized for what it holds.
class LinkRecord {
public:
    LinkRecord(std::string_view text, UrlRecord* referrer)
    {
        if (UrlRecordPtr& spare = spareRecord()) {
            record_ = std::move(spare);
            reparseUrlRecord(*record_, text, referrer, LocalNames::Later);
        } else {
            record_ = newUrlRecord(text, referrer, LocalNames::Later);
        }
    }
    LinkRecord(const LinkRecord&) = delete;
    LinkRecord& operator=(const LinkRecord&) = delete;
    ~LinkRecord()
    {
        if (!record_ || spareRecord()) return;
        // Back for the next link, holding no connection or body file.
        record_->Socket.reset();
        record_->BodyFile.reset();
        spareRecord() = std::move(record_);
    }

    explicit operator bool() const { return record_ != nullptr; }
    UrlRecord* operator->() const { return record_.get(); }
    UrlRecord& operator*() const { return *record_; }
    // The record to queue.
    UrlRecordPtr keep() { return keptUrlRecord(*record_); }

private:
    static UrlRecordPtr& spareRecord()
    {
        static UrlRecordPtr spare;
        return spare;
    }

    UrlRecordPtr record_;
};

// What dispatch learnt about the URL of a link refused by the limits, for
// the next link to it: the names formed for it and the naming epoch they
// stand for, and the answers of the local-copy check, the duplicate search
// and the restriction list with the states they stand for.
struct RefusedUrl {
    std::uint32_t namesEpoch = 0;  // 0: no names
    // As the record holds them, so that giving them is a plain copy.
    Text<256> newFile;
    Text<256> newPath;
    LocalCopyNote copy;
    std::uint64_t unqueuedAt = 0;  // the stamp of the link's queue when it held no duplicate; 0: none
    ListVerdict list;
};

// The links of a page that lead off the mirror (to other hosts, under denied
// paths) mostly recur, on the page and on page after page. A URL refused by
// the limits is kept here, so that its next link takes the names formed for
// it instead of forming them again (they stand while the naming epoch does,
// and forming them again would claim nothing) and is spared the lookups
// whose answers still stand: 3,000 of the 11,600 instructions of a refused
// link. Only refused URLs are kept; a saved or queued URL gives its names
// from its own record. A crawl that refuses nothing never hashes a URL here.
class RefusedUrls {
public:
    const RefusedUrl* find(std::string_view url) const
    {
        if (byUrl_.empty()) return nullptr;
        const auto it = byUrl_.find(url);
        return it == byUrl_.end() ? nullptr : &it->second;
    }
    void keep(std::string_view url, RefusedUrl facts)
    {
        if (const auto it = byUrl_.find(url); it != byUrl_.end()) {
            it->second = std::move(facts);
            return;
        }
        // Past this many a site's recurring refusals are learnt again.
        if (byUrl_.size() >= kMost) byUrl_.clear();
        byUrl_.emplace(url, std::move(facts));
    }
    void clear() { byUrl_.clear(); }

private:
    static constexpr std::size_t kMost = 1024;
    std::unordered_map<std::string, RefusedUrl, TextHash, std::equal_to<>> byUrl_;
};

RefusedUrls& refusedUrls()
{
    static RefusedUrls instance;
    return instance;
}

DispatchResult dispatch(std::string_view text, int kind, UrlText* replacement, UrlRecord* foundIn, bool starting)
{
    const KeyCommandDeferral noCommandsInside;
    if (text.empty()) {
        setReplacement(replacement, "");
        return DispatchEmpty;
    }

    UrlRecord* const current = foundIn ? foundIn : currentDocument();
    LinkRecord record(text, current);
    if (!record) return DispatchRefused;

    // The link's URL, composed once, is what the maps and a refused link's
    // replacement show, also after the record has become the map file a map
    // link leads to or the directory a probe found. It reads the record's
    // kept text, which stays as it is until the record's URL changes: a map
    // link, whose record changes, holds a copy.
    std::string_view url = record->url();
    std::string mapLinkUrl;

    // Most links lead where others led before: a URL saved or queued under
    // the names formed for it gives them to the link, which saves forming
    // them (the claims they made stand). The queued record of the URL, if
    // any, is the one the duplicate search below would find.
    // A URL refused before gives what was learnt of it then; the notes
    // are copied, as a dispatch within this one may change what is kept.
    LinkQueue* const twinQueue = queueForKind(kind);
    const UrlRecord* twin = nullptr;
    bool twinSought = false;
    const RefusedUrl* const refused = refusedUrls().find(url);
    const LocalCopyNote knownCopy = refused ? refused->copy : LocalCopyNote{};
    const std::uint64_t knownUnqueued = refused ? refused->unqueuedAt : 0;
    const ListVerdict knownList = refused ? refused->list : ListVerdict{};
    // The epoch of names formed here, or taken from the refused URL: only
    // such names can belong to a link that the limits refuse (a saved or
    // queued URL is refused earlier, as processed or as a duplicate).
    std::uint32_t namesEpoch = 0;
    bool namesKnown = false;
    if (refused && refused->namesEpoch == localNamesEpoch()) {
        record->NewFile = refused->newFile;
        record->NewPath = refused->newPath;
        namesEpoch = refused->namesEpoch;
        namesKnown = true;
    } else if (!recallSavedNames(*record, url)) {
        twin = twinQueue ? twinQueue->findDuplicate(url) : nullptr;
        twinSought = true;
        if (twin && twin->urlIs(url) && namesFormedFor(*twin, url)) {
            record->NewFile = twin->NewFile.view();
            record->NewPath = twin->NewPath.view();
        } else {
            namesEpoch = localNamesEpoch();
            formLocalNames(*record);
        }
    }
    // The local-copy note holds for the names it was learnt with.
    LocalCopyNote copyNote = namesKnown ? knownCopy : LocalCopyNote{};
    ListVerdict listVerdict = knownList;

    // Only a starting URL may end the run for want of a server; any other
    // text without one is refused like an unresolvable link.
    if ((record->Flags & kNoServer) != 0) {
        if (starting) {
            messageBox("ERROR: no starting server or invalid URL.", kError);
            platform::endRun(-1);
        }
        setReplacement(replacement, url);
        reportWrite(BothMaps, "<li>Unresolved Server: %s\n", text);
        return DispatchRefused;
    }
    // A port that is none would reach another port: such a URL is no URL,
    // and a run is never started on one.
    if ((record->Flags & kBadPort) != 0) {
        if (starting) {
            messageBox("ERROR: invalid port (not a number from 1 to 65535) in starting URL " + std::string(text),
                       kError);
            platform::endRun(-1);
        }
        setReplacement(replacement, text);
        reportWrite(BothMaps, "<li>Invalid Port: %s\n", text);
        return DispatchRefused;
    }

    if (!isFollowedService(record->Service)) {
        setReplacement(replacement, url);
        // Only a scheme that runs nothing becomes a live link in the maps.
        if (isSafeLinkService(record->Service))
            reportWrite(BothMaps, "<li>Service: <a href=\"%s\">%s</a>\n", url, url);
        else
            reportWrite(BothMaps, "<li>Service: %s\n", url);
        return DispatchRefused;
    }
    if ((record->Flags & kHostUnusable) != 0 ||
        tableLookup(HostTable, record->Server, false, nullptr) == HostUnresolved) {
        setReplacement(replacement, url);
        reportWrite(BothMaps, "<li>Unresolved Server: <a href=\"%s\">%s</a>\n", url, url);
        return DispatchRefused;
    }

    if ((isHypertextKind(kind) || kind == kLinkImage) && remotePathTooLong(text, current))
        return refuseTooLong(text, kind, *record, current, replacement);

    // Only a page's anchor can enclose an ISMAP image. An imagemap entry is
    // found in a map file, whose body holds no anchors to look ahead into.
    if ((kind == kLinkHypertext || kind == kLinkOther) && anchorHasIsmap(current)) kind = kLinkMap;

    // The text that stands for the record in the page and the local map; it
    // follows the record's local name wherever that name changes below. It
    // is formed only where a map line or the replacement reads it: a refused
    // link is replaced by its URL.
    const auto referenceFor = [&](const UrlRecord& target) {
        if (kind == kLinkMapEntry) return fromMirrorRoot(target);
        if (!current || kind == kLinkMap) return target.NewFile.str();
        return relativeReference(target, *current);
    };
    const auto setLocalReplacement = [&](const std::string& localRef) {
        if (kind == kLinkMap) {
            if (replacement) *replacement = settings.ismap.str() + localRef;
        } else {
            setReplacement(replacement, localRef);
        }
    };

    LinkQueue* queue = queueForKind(kind);
    if (isHypertextKind(kind)) {
        // A starting URL gets no line: there is no document it was found in.
        if (current) reportWrite(BothMaps, "<li>Link: ");
    } else if (kind == kLinkImage) {
        reportWrite(BothMaps, "<li>Image: ");
    } else if (kind == kLinkMap) {
        mapLinkUrl = url;
        url = mapLinkUrl;
        if (locateRemoteMap(*record, current) == 0) {
            reportWrite(BothMaps, "<li>Unknown Map Type: <a href=\"%s\">%s</a>\n", url, url);
            setReplacement(replacement, url);
            return DispatchRefused;
        }
        reportWrite(BothMaps, "<li>Map: ");
    } else {
        reportWrite(BothMaps, "<li>UNKNOWN: ");
        setReplacement(replacement, referenceFor(*record));
        return DispatchRefused;
    }
    // A map link is referred to by its map file's path from the mirror root,
    // as the imagemap program of the server that serves the mirror reads it.
    const auto localReference = [&](const UrlRecord& target) {
        return kind == kLinkMap ? fromMirrorRoot(target) : referenceFor(target);
    };

    // A map link's record has become its map file's: no note is of it.
    if (checkLocalCopy(*record, kind == kLinkMap ? nullptr : &copyNote) == kCopyNeedsNoFetch) {
        // The local name may have changed: a "/"-less link to a processed
        // directory now names its index file.
        const std::string localRef = localReference(*record);
        setLocalReplacement(localRef);
        reportWrite(LocalMap, kEntryLink, record->NewFile, localRef);
        reportWrite(RemoteMap, kEntryLink, record->NewFile, url);
        return DispatchNoFetch;
    }

    // A map link is the same map as a queued one when the map files behind
    // them are the same; the imagemap URLs that led there may differ.
    // Nothing since the search for the twin has changed the queue, and a
    // queue that has not changed since it held no duplicate holds none.
    const bool unqueued = kind != kLinkMap && knownUnqueued != 0 && knownUnqueued == queue->stamp();
    const UrlRecord* const duplicate = unqueued ? nullptr
                                       : twinSought && queue == twinQueue && kind != kLinkMap
                                           ? twin
                                           : queue->findDuplicate(kind == kLinkMap ? record->url() : url);
    const std::uint64_t searchedAt = queue->stamp();
    if (const UrlRecord* queued = duplicate) {
        // A map link keeps the reference every link to that map gets. A map
        // entry is referred to from the mirror root, as the imagemap program
        // reads it, never relative to a page.
        std::string duplicateRef;
        if (kind == kLinkMap) {
            duplicateRef = localReference(*record);
            setLocalReplacement(duplicateRef);
        } else {
            if (kind == kLinkMapEntry) duplicateRef = fromMirrorRoot(*queued);
            else duplicateRef = (replacement && current) ? relativeReference(*queued, *current) : queued->NewFile.str();
            setReplacement(replacement, duplicateRef);
        }
        reportWrite(LocalMap, kEntryLink, record->NewFile, duplicateRef);
        reportWrite(RemoteMap, kEntryLink, record->NewFile, url);
        return DispatchAlreadyQueued;
    }

    // The host and path limits judge against the document being processed,
    // not where the link was found: an imagemap entry was found in its map file.
    ListVerdict* const verdict = kind == kLinkMap ? nullptr : &listVerdict;
    const bool restricted =
        isHypertextKind(kind) ? isRestricted(*record, currentDocument(), verdict) : isListRestricted(*record, verdict);
    if (restricted) {
        // Kept for the next link to the URL, unless all it says is known.
        const bool learnt =
            !namesKnown || copyNote != knownCopy || searchedAt != knownUnqueued || listVerdict != knownList;
        if (kind != kLinkMap && namesEpoch != 0 && learnt)
            refusedUrls().keep(url, RefusedUrl{namesEpoch, record->NewFile, record->NewPath, copyNote, searchedAt,
                                               listVerdict});
        setReplacement(replacement, url);
        reportWrite(BothMaps, kAbsoluteLink, url, url);
        return DispatchRefused;
    }

    if (current && (kind == kLinkImage || kind == kLinkMap)) record->Depth = current->Depth;
    std::string localRef = localReference(*record);
    // From here the link is queued. The probe works on the queued record, so
    // that the link's URL still reads the record as it was found.
    UrlRecordPtr kept = record.keep();
    if (!kept) return DispatchRefused;
    UrlRecord& queued = *kept;
    // Its names are still the ones formed for its URL (a map link's record
    // has become its map file's); whatever changes them from here, the probe
    // or the answer's content type, unmarks them.
    if (kind != kLinkMap) noteFormedLocalNames(queued, url);
    if (kind != kLinkMap && probeUnknownType(queued) != 0 && kind != kLinkMapEntry)
        localRef = (replacement && current) ? relativeReference(queued, *current) : queued.NewFile.str();
    setLocalReplacement(localRef);

    // Configured credentials may go to the servers the user named.
    if (starting) noteStartingServer(queued.Server, queued.Port);
    const bool wasEmpty = queue->empty();
    queue->append(std::move(kept));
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

void forgetRefusedUrls() { refusedUrls().clear(); }

DispatchResult dispatchStartingUrl(std::string_view text) { return dispatch(text, kLinkHypertext, nullptr, nullptr, true); }
