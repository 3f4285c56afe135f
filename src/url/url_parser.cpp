#include "url/url_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "console/prompts.h"
#include "core/decimal.h"
#include "core/settings.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/kept_room.h"
#include "report/reports.h"
#include "store/local_names.h"
#include "url/paths.h"
#include "url/resolve.h"
#include "url/services.h"

namespace {

constexpr std::uint32_t kHighestPort = 65535;

// The port text names: decimal digits and nothing else, from 1 to 65535.
// Only a port's low 16 bits reach a socket, so any other text would reach
// another port (65616 is 80) under a name of its own: none is a port.
std::optional<std::int32_t> portNumber(std::string_view text)
{
    const Decimal read = readDecimal(text, {.limit = kHighestPort});
    if (!read.isAllOf(text) || read.overflow || read.magnitude == 0) return std::nullopt;
    return static_cast<std::int32_t>(read.magnitude);
}

// What the parse needs of the referring document. A record parsed with
// itself as referrer must still see the referrer as it was, so then the
// facts are copied before the record is reset; otherwise they are read in
// place.
struct ReferrerFacts {
    std::string_view url;
    std::string_view server;
    std::int32_t port = 0;
    std::string_view oldPath;
    std::string_view newFile;
    std::int32_t depth = 0;
    const std::string* credentials = nullptr;
};

struct ReferrerCopy {
    std::string url, server, oldPath, newFile;
};

ReferrerFacts factsOf(const UrlRecord& referrer, bool sameRecord, ReferrerCopy& copy)
{
    ReferrerFacts facts;
    facts.url = referrer.url();
    facts.server = referrer.Server.view();
    facts.oldPath = referrer.OldPath.view();
    facts.newFile = referrer.NewFile.view();
    if (sameRecord) {
        copy.url = facts.url;
        copy.server = facts.server;
        copy.oldPath = facts.oldPath;
        copy.newFile = facts.newFile;
        facts.url = copy.url;
        facts.server = copy.server;
        facts.oldPath = copy.oldPath;
        facts.newFile = copy.newFile;
    }
    facts.port = referrer.Port;
    facts.depth = referrer.Depth;
    facts.credentials = referrer.Credentials;
    return facts;
}

// field = the lower-case form of text, with no string made on the way.
template <std::size_t N>
void assignLowered(Text<N>& field, std::string_view text)
{
    char lowered[N];
    const std::size_t kept = std::min(text.size(), N - 1);
    for (std::size_t i = 0; i < kept; ++i) lowered[i] = asciiLower(text[i]);
    field = std::string_view(lowered, kept);
}

// Gives record the referrer's URL and local file, shared with the records
// found before it in the same document.
void shareReferrerTexts(UrlRecord& record, std::string_view url, std::string_view newFile)
{
    struct Texts {
        SharedText<256> url, newFile;
    };
    static Texts last;
    // What a field of the width keeps of text.
    const auto kept = [](std::string_view text) {
        text = text.substr(0, text.find('\0'));
        return text.substr(0, Text<256>::capacity);
    };
    if (last.url.view() != kept(url)) last.url = url;
    if (last.newFile.view() != kept(newFile)) last.newFile = newFile;
    record.Referer = last.url;
    record.RefererPath = last.newFile;
}

// True when text lies in one of the record's own texts.
bool readsOwnField(const UrlRecord& record, std::string_view text)
{
    if (text.empty()) return false;
    const std::less_equal<const char*> atOrBefore;
    const auto inside = [&](std::string_view field) {
        return atOrBefore(field.data(), text.data()) && atOrBefore(text.data(), field.data() + field.size());
    };
    return inside(record.url()) || inside(record.OldPath.view()) || inside(record.NewFile.view()) ||
           inside(record.NewPath.view()) || inside(record.Server.view()) || inside(record.Referer.view()) ||
           inside(record.RefererPath.view()) || inside(record.Content.view()) || inside(record.Service.view());
}

HostClassifier& hostClassifier()
{
    static HostClassifier installed;
    return installed;
}

// parseUrl for a text that lies in none of the record's fields.
UrlRecord& parseApart(UrlRecord& record, std::string_view text, UrlRecord* referrer,
                      LocalNames names = LocalNames::Formed);
// formLocalNames for a record whose scheme's default port the caller knows.
void formLocalNames(UrlRecord& record, std::int32_t defaultPort);

}  // namespace

// The parser fills a record before any queue holds it, so it may write the
// URL fields.
class UrlParser {
public:
    static UrlFieldKey key() { return UrlFieldKey{}; }
};

HostClassifier setHostClassifier(HostClassifier classifier)
{
    return std::exchange(hostClassifier(), std::move(classifier));
}

UrlRecordPtr newUrlRecord(std::string_view text, UrlRecord* referrer, LocalNames names)
{
    UrlRecordPtr record;
    try {
        record = std::make_unique<UrlRecord>();
    } catch (const std::bad_alloc&) {
        messageBox("Unable to allocate memory.  Skipping this URL.", kWarning);
        return nullptr;
    }
    parseApart(*record, text, referrer, names);
    return record;
}

UrlRecord& reparseUrlRecord(UrlRecord& record, std::string_view text, UrlRecord* referrer, LocalNames names)
{
    std::string ownText;
    if (readsOwnField(record, text)) {
        ownText.assign(text);
        text = ownText;
    }
    record.Next.reset();
    record.Referer.clear();
    record.RefererPath.clear();
    record.Content.clear();
    record.Credentials = nullptr;
    return parseApart(record, text, referrer, names);
}

UrlRecordPtr keptUrlRecord(UrlRecord& record)
{
    UrlRecordPtr kept;
    try {
        kept = std::make_unique<UrlRecord>();
        const UrlFieldKey key = UrlParser::key();
        kept->Service.edit(key) = record.Service.view();
        kept->Server.edit(key) = record.Server.view();
        kept->Port.edit(key) = record.Port;
        kept->OldPath.edit(key) = record.OldPath.view();
        kept->NewFile = record.NewFile.view();
        kept->NewPath = record.NewPath.view();
        kept->NamesFormed = record.NamesFormed;
        kept->Referer = record.Referer;
        kept->RefererPath = record.RefererPath;
        kept->Content = record.Content.view();
    } catch (const std::bad_alloc&) {
        messageBox("Unable to allocate memory.  Skipping this URL.", kWarning);
        return nullptr;
    }
    kept->Socket = std::move(record.Socket);
    kept->BodyFile = std::move(record.BodyFile);
    kept->Depth = record.Depth;
    kept->Flags = record.Flags;
    kept->Credentials = record.Credentials;
    kept->Time = record.Time;
    kept->OldTime = record.OldTime;
    kept->Length = record.Length;
    kept->ContentLength = record.ContentLength;
    kept->Answer = record.Answer;
    kept->Status = record.Status;
    return kept;
}

UrlRecord& parseUrl(UrlRecord& record, std::string_view text, UrlRecord* referrer)
{
    // A text that is (part of) the record's own field is copied first, as
    // the record is about to be reset.
    std::string ownText;
    if (readsOwnField(record, text)) {
        ownText.assign(text);
        text = ownText;
    }
    return parseApart(record, text, referrer);
}

namespace {

UrlRecord& parseApart(UrlRecord& record, std::string_view text, UrlRecord* referrer, LocalNames names)
{
    // The text is read in place unless it needs cleaning.
    std::string storage;
    const std::string_view url = cleanLinkText(text, storage);

    std::optional<ReferrerFacts> ref;
    ReferrerCopy referrerCopy;
    if (referrer) ref = factsOf(*referrer, referrer == &record, referrerCopy);

    const UrlFieldKey key = UrlParser::key();
    Text<20>& service = record.Service.edit(key);
    Text<65>& server = record.Server.edit(key);
    std::int32_t& port = record.Port.edit(key);
    Text<256>& oldPath = record.OldPath.edit(key);

    record.Flags = 0;
    record.ContentLength = -1;
    record.Answer = AnswerState{};
    record.Socket.reset();
    record.BodyFile.reset();
    record.Time = platform::now();
    record.OldTime = 0;
    port = 80;
    record.Length = -1;
    record.Status = 400;
    oldPath.clear();

    if (ref) {
        shareReferrerTexts(record, ref->url, ref->newFile);
        record.Depth = ref->depth + 1;
    } else {
        record.Depth = 0;
    }

    const LinkParts parts = splitLink(url);
    if (!parts.service.empty())
        service = parts.service;
    else
        service = "http:";
    const std::int32_t defaultPort = serviceDefaultPort(service);
    port = defaultPort;

    if (parts.namesServer) {
        // A name longer than its field is never cut into another name, which
        // may be another server: such a URL is treated as unresolved.
        if (parts.serverName.size() > Text<65>::capacity) record.Flags |= kHostUnusable;
        assignLowered(server, parts.serverName);
        if (parts.hasPort) {
            const std::optional<std::int32_t> number = portNumber(parts.portText);
            port = number.value_or(0);
            if (!number) record.Flags |= kBadPort;
        }
    } else if (!ref) {
        // Nothing to resolve the text against: the record names no server.
        // Whether that ends the run (a starting URL) is for its caller.
        record.Flags |= kNoServer;
        server.clear();
    } else {
        if (isServerlessService(record.Service))
            server.clear();
        else
            server = ref->server;
        port = ref->port;
    }

    // A host is not asked for its robots.txt on a port that is none.
    if (const HostClassifier& classify = hostClassifier();
        classify && (record.Flags & (kHostUnusable | kBadPort)) == 0) {
        // Most host names are too long to fit in a string of their own: a
        // kept room spares a heap block a link (~130 instructions).
        KeptRoom<Text<65>> classified;
        classify(record, classified.value);
        server = classified.value;
    }

    // Kept from link to link; from here to the end nothing parses a URL
    // (the host's classification above may, for a robots.txt).
    static std::string remote;
    joinRemotePath(remote, parts.path, ref ? std::optional(ref->oldPath) : std::nullopt, !record.Server.empty());
    normalisePath(remote);
    oldPath = remote;

    if (settings.mailto_file && equalsIgnoringCase(record.Service, "mailto:")) {
        writeLogLine(LogFile::Mailto, std::string(record.OldPath.c_str()) + "\n");
    }

    if (oldPath.empty()) oldPath = "/";
    // The fields were written through the references taken above, and the
    // host's classification reads the record on the way: counted as changed
    // once more, no URL composed before the last write is kept.
    record.OldPath.edit(key);

    if (names == LocalNames::Formed) formLocalNames(record, defaultPort);

    if (ref && equalsIgnoringCase(ref->server, record.Server) && ref->port == record.Port)
        record.Credentials = ref->credentials;
    else
        record.Credentials = nullptr;
    return record;
}

}  // namespace

void formLocalNames(UrlRecord& record) { formLocalNames(record, serviceDefaultPort(record.Service)); }

namespace {

std::uint64_t namesFingerprint(std::string_view url, std::string_view newFile, std::string_view newPath)
{
    const std::hash<std::string_view> hash;
    std::uint64_t h = localNamesEpoch();
    for (const std::string_view part : {url, newFile, newPath}) h = (h ^ hash(part)) * 0x9e3779b97f4a7c15ull;
    // 0 stands for names never marked.
    return h == 0 ? 1 : h;
}

}  // namespace

void noteFormedLocalNames(UrlRecord& record, std::string_view url)
{
    record.NamesFormed = namesFingerprint(url, record.NewFile.view(), record.NewPath.view());
}

bool namesFormedFor(const UrlRecord& record, std::string_view url)
{
    return record.NamesFormed != 0 &&
           record.NamesFormed == namesFingerprint(url, record.NewFile.view(), record.NewPath.view());
}

namespace {

void formLocalNames(UrlRecord& record, std::int32_t defaultPort)
{
    // Every link found is parsed, so the names are made in buffers kept from
    // one link to the next and copied into the record's fields, which keep
    // their own room: no allocation for the common link. Nothing below
    // parses a URL, so the buffers are never in use twice.
    static std::string serverPart;
    static std::string newPath;
    static std::string mapped;
    static std::string file;
    serverPart.assign(record.Server.view());
    if (record.Port != defaultPort) {
        char digits[16];
        const auto written = std::to_chars(digits, digits + sizeof digits, record.Port.get());
        serverPart.append(":").append(digits, written.ptr);
    }
    const std::string_view oldPath = record.OldPath.view();
    newPath.clear();
    newPath.append("/").append(serverPart).append(oldPath);
    if (oldPath.back() == '/') newPath += settings.index.view();

    // Both names go through the local mapping, server part included: it is
    // what keeps every component a plain name, so that no URL can place a
    // file outside the mirror. Without a localpath nothing is stored and
    // NewFile keeps the remote spelling, but its components still claim
    // their local names.
    bool cut = false;
    mapPathInto(mapped, newPath, &cut);
    record.NewPath = mapped;
    // For a remote path from "/" the file's name is the path's without its
    // leading "/": the same components, claimed already. Mapped again, it
    // would come out the same unless a cut gave the path a name of its own.
    const bool sameComponents = oldPath.front() == '/' && !cut;
    std::string_view newFile = std::string_view(newPath).substr(1);
    if (!sameComponents) {
        std::string_view pathAfterSlash = oldPath;
        if (pathAfterSlash.front() == '/') pathAfterSlash.remove_prefix(1);
        // newPath is not read again: it becomes the file's remote form.
        newPath.assign(serverPart).append("/").append(pathAfterSlash);
        if (newPath.back() == '/') newPath += settings.index.view();
        newFile = newPath;
    }
    if (storesDocuments()) {
        if (sameComponents) {
            mirrorFileInto(file, record.NewPath.view().substr(1));
        } else {
            mapPathInto(mapped, newFile);
            mirrorFileInto(file, mapped);
        }
        record.NewFile = file;
    } else {
        if (!sameComponents) mapPathInto(mapped, newFile);
        record.NewFile = newFile;
    }
}

}  // namespace

void freeUrlRecord(UrlRecordPtr record) { record.reset(); }
