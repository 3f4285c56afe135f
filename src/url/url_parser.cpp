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
#include "report/reports.h"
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
    std::string_view service;
    std::string_view server;
    std::int32_t port = 0;
    std::string_view oldPath;
    std::string_view newFile;
    std::int32_t depth = 0;
    const std::string* credentials = nullptr;
};

struct ReferrerCopy {
    std::string url, service, server, oldPath, newFile;
};

ReferrerFacts factsOf(const UrlRecord& referrer, bool sameRecord, ReferrerCopy& copy)
{
    ReferrerFacts facts;
    facts.url = referrer.url();
    facts.service = referrer.Service.view();
    facts.server = referrer.Server.view();
    facts.oldPath = referrer.OldPath.view();
    facts.newFile = referrer.NewFile.view();
    if (sameRecord) {
        copy.url = facts.url;
        copy.service = facts.service;
        copy.server = facts.server;
        copy.oldPath = facts.oldPath;
        copy.newFile = facts.newFile;
        facts.url = copy.url;
        facts.service = copy.service;
        facts.server = copy.server;
        facts.oldPath = copy.oldPath;
        facts.newFile = copy.newFile;
    }
    facts.port = referrer.Port;
    facts.depth = referrer.Depth;
    facts.credentials = referrer.Credentials;
    return facts;
}

// field = the lower-case form of text.
template <std::size_t N>
void assignLowered(Text<N>& field, std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) c = asciiLower(c);
    field = lowered;
}

// The texts of the last referrer, which the records found in one document
// share rather than each holding copies of its own: copies cost 4 % of the
// CPU time of a mirror of 2,000 pages, and 15 % more memory at 8,000.
struct ReferrerTexts {
    SharedText<256> url, newFile;
};
ReferrerTexts lastReferrer;

// Gives record the referrer's URL and local file, shared with the records
// found before it in the same document.
void setReferrerTexts(UrlRecord& record, std::string_view url, std::string_view newFile)
{
    // What a field of the width keeps of text.
    const auto kept = [](std::string_view text) {
        text = text.substr(0, text.find('\0'));
        return text.substr(0, Text<256>::capacity);
    };
    if (lastReferrer.url.view() != kept(url)) lastReferrer.url = url;
    if (lastReferrer.newFile.view() != kept(newFile)) lastReferrer.newFile = newFile;
    record.Referer = lastReferrer.url;
    record.RefererPath = lastReferrer.newFile;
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

// The classifier setHostClassifier installed; every parse asks it.
HostClassifier installedClassifier;

// parseUrl for a text that lies in none of the record's fields.
UrlRecord& parseApart(UrlRecord& record, std::string_view text, UrlRecord* referrer);

}  // namespace

// The parser fills a record before any queue holds it, so it may write the
// URL fields.
class UrlParser {
public:
    static UrlFieldKey key() { return UrlFieldKey{}; }
};

HostClassifier setHostClassifier(HostClassifier classifier)
{
    return std::exchange(installedClassifier, std::move(classifier));
}

UrlRecordPtr newUrlRecord(std::string_view text, UrlRecord* referrer)
{
    UrlRecordPtr record;
    try {
        record = std::make_unique<UrlRecord>();
    } catch (const std::bad_alloc&) {
        messageBox("Unable to allocate memory.  Skipping this URL.", kWarning);
        return nullptr;
    }
    parseApart(*record, text, referrer);
    return record;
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

// The URL fields of the record being parsed, written through the parser's key.
struct UrlFields {
    Text<20>& service;
    Text<65>& server;
    std::int32_t& port;
    Text<256>& oldPath;
};

// Clears what a parse sets and gives the record its depth and, with a
// referrer, the referrer's texts.
void startRecord(UrlRecord& record, UrlFields& fields, const ReferrerFacts* ref)
{
    record.Flags = 0;
    record.ContentLength = -1;
    record.Answer = AnswerState{};
    record.Tls.reset();
    record.Socket.reset();
    record.BodyFile.reset();
    record.Time = platform::now();
    record.OldTime = 0;
    fields.port = 80;
    record.Length = -1;
    record.Status = 400;
    fields.oldPath.clear();

    if (ref) {
        setReferrerTexts(record, ref->url, ref->newFile);
        record.Depth = ref->depth + 1;
    } else {
        record.Depth = 0;
    }
}

// Takes the scheme and gives the port its default. A link that names no
// scheme is http, except on an https page: there it is https too, or every
// relative link of a page fetched over TLS would be asked for in the clear,
// on the TLS port.
void takeService(const LinkParts& parts, UrlFields& fields, const ReferrerFacts* ref)
{
    if (!parts.service.empty())
        fields.service = parts.service;
    else
        fields.service = ref && usesTls(ref->service) ? ref->service : std::string_view("http:");
    fields.port = serviceDefaultPort(fields.service);
}

// Takes the server and port the link names, or else the referrer's.
void takeServer(const LinkParts& parts, UrlRecord& record, UrlFields& fields, const ReferrerFacts* ref)
{
    if (parts.namesServer) {
        // A '[' opens an IPv6 address; a URL whose bracketed server is none
        // names no server.
        if (parts.serverName.starts_with('[') && !bracketedAddress(parts.serverName)) {
            record.Flags |= kBadAddress;
            fields.server.clear();
            return;
        }
        // A name longer than its field is never cut into another name, which
        // may be another server: such a URL is treated as unresolved.
        if (parts.serverName.size() > Text<65>::capacity) record.Flags |= kHostUnusable;
        assignLowered(fields.server, parts.serverName);
        if (parts.hasPort) {
            const std::optional<std::int32_t> number = portNumber(parts.portText);
            fields.port = number.value_or(0);
            if (!number) record.Flags |= kBadPort;
        }
        return;
    }
    if (!ref) {
        // Nothing to resolve the text against: the record names no server.
        // Whether that ends the run (a starting URL) is for its caller.
        record.Flags |= kNoServer;
        fields.server.clear();
        return;
    }
    if (isServerlessService(record.Service))
        fields.server.clear();
    else
        fields.server = ref->server;
    fields.port = ref->port;
}

// Asks the installed classifier what the server is; a host is not asked for
// its robots.txt on a port that is none.
void classifyServer(UrlRecord& record, UrlFields& fields)
{
    const HostClassifier& classify = installedClassifier;
    if (!classify || (record.Flags & (kHostUnusable | kBadPort)) != 0) return;
    Text<65> classified;
    classify(record, classified);
    fields.server = classified;
}

// The remote path: path resolved against the referrer's directory when it is
// relative, normalised, "/" when nothing is left.
void setRemotePath(UrlRecord& record, UrlFields& fields, std::string_view path, const ReferrerFacts* ref)
{
    std::string remote;
    joinRemotePath(remote, path, ref ? std::optional(ref->oldPath) : std::nullopt, !record.Server.empty());
    normalisePath(remote);
    fields.oldPath = Text<256>::adopt(std::move(remote));

    if (settings.mailto_file && equalsIgnoringCase(record.Service, "mailto:")) {
        writeLogLine(LogFile::Mailto, std::string(record.OldPath.c_str()) + "\n");
    }

    if (fields.oldPath.empty()) fields.oldPath = "/";
}

UrlRecord& parseApart(UrlRecord& record, std::string_view text, UrlRecord* referrer)
{
    // The text is read in place unless it needs cleaning.
    std::string storage;
    const std::string_view url = cleanLinkText(text, storage);

    std::optional<ReferrerFacts> facts;
    ReferrerCopy referrerCopy;
    if (referrer) facts = factsOf(*referrer, referrer == &record, referrerCopy);
    const ReferrerFacts* const ref = facts ? &*facts : nullptr;

    const UrlFieldKey key = UrlParser::key();
    UrlFields fields{record.Service.edit(key), record.Server.edit(key), record.Port.edit(key),
                     record.OldPath.edit(key)};
    startRecord(record, fields, ref);
    const LinkParts parts = splitLink(url);
    takeService(parts, fields, ref);
    takeServer(parts, record, fields, ref);
    classifyServer(record, fields);
    setRemotePath(record, fields, parts.path, ref);
    // The fields were written through the references taken above, and the
    // host's classification reads the record on the way: counted as changed
    // once more, no URL composed before the last write is kept.
    record.OldPath.edit(key);

    if (ref && equalsIgnoringCase(ref->server, record.Server) && ref->port == record.Port)
        record.Credentials = ref->credentials;
    else
        record.Credentials = nullptr;
    return record;
}

}  // namespace

void freeUrlRecord(UrlRecordPtr record) { record.reset(); }
