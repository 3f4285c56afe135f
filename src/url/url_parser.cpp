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
#include "core/settings.h"
#include "core/slashes.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "report/reports.h"
#include "url/paths.h"
#include "url/services.h"

namespace {

constexpr std::uint32_t kHighestPort = 65535;

// The port text names: decimal digits and nothing else, from 1 to 65535.
// Only a port's low 16 bits reach a socket, so any other text would reach
// another port (65616 is 80) under a name of its own: none is a port.
std::optional<std::int32_t> portNumber(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value == 0 || value > kHighestPort) return std::nullopt;
    return static_cast<std::int32_t>(value);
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

// field = the lower-case form of text.
template <std::size_t N>
void assignLowered(Text<N>& field, std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) c = asciiLower(c);
    field = lowered;
}

// Links are written by people and by crafted pages alike. As browsers do,
// tab, carriage return and line feed inside a link are dropped and control
// characters and blanks around it are trimmed, so no link can carry a line
// break into a request line or a log line. A NUL inside it is escaped
// ("nul\0a.html" kept as it is would be "nul", whose copy may be another
// link's).
std::string_view cleanLinkText(std::string_view text, std::string& storage)
{
    auto blankOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
    const auto needsCleaning = [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\\' || c == '\0'; };
    if (std::ranges::any_of(text, needsCleaning)) {
        // The blanks and controls around the link are trimmed below, a NUL
        // among them too; only one inside it is spelled out.
        std::size_t first = 0;
        while (first < text.size() && blankOrControl(text[first])) ++first;
        std::size_t end = text.size();
        while (end > first && blankOrControl(text[end - 1])) --end;
        storage.clear();
        storage.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\0' && i >= first && i < end) storage.append(kEscapedNul);
            else if (c != '\t' && c != '\r' && c != '\n') storage.push_back(c);
        }
        convertSlashes(storage, '/');
        text = storage;
    }
    std::size_t begin = 0;
    while (begin < text.size() && blankOrControl(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && blankOrControl(text[end - 1])) --end;
    return text.substr(begin, end - begin);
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

// Takes the scheme ("http:" where the text names none) from the head of
// rest and gives the port its default; the rest of the text.
std::string_view takeService(std::string_view rest, UrlFields& fields)
{
    // find_first_of would call memchr for every character of the link.
    const auto stop = std::ranges::find_if(rest, [](char c) { return c == '/' || c == ':'; });
    if (stop != rest.end() && *stop == ':') {
        const auto length = static_cast<std::size_t>(stop - rest.begin()) + 1;
        fields.service = rest.substr(0, length);
        rest.remove_prefix(length);
    } else {
        fields.service = "http:";
    }
    fields.port = serviceDefaultPort(fields.service);
    return rest;
}

// Takes the server and port that follow "//" in rest, or else the
// referrer's; the path the text gives.
std::string_view takeServer(std::string_view rest, UrlRecord& record, UrlFields& fields, const ReferrerFacts* ref)
{
    if (auto slashes = rest.find("//"); slashes != std::string_view::npos) {
        std::string_view host = rest.substr(slashes + 2);
        const auto nameEnd =
            static_cast<std::size_t>(std::ranges::find_if(host, [](char c) { return c == ':' || c == '/'; }) - host.begin());
        const std::string_view name = host.substr(0, nameEnd);
        // A name longer than its field is never cut into another name, which
        // may be another server: such a URL is treated as unresolved.
        if (name.size() > Text<65>::capacity) record.Flags |= kHostUnusable;
        assignLowered(fields.server, name);
        host.remove_prefix(nameEnd);
        if (!host.empty() && host.front() == ':') {
            std::size_t pathStart = host.find('/');
            if (pathStart == std::string_view::npos) pathStart = host.size();
            const std::optional<std::int32_t> number = portNumber(host.substr(1, pathStart - 1));
            fields.port = number.value_or(0);
            if (!number) record.Flags |= kBadPort;
            host.remove_prefix(pathStart);
        }
        return host;
    }
    if (!ref) {
        // Nothing to resolve the text against: the record names no server.
        // Whether that ends the run (a starting URL) is for its caller.
        record.Flags |= kNoServer;
        fields.server.clear();
        return rest;
    }
    if (isServerlessService(record.Service))
        fields.server.clear();
    else
        fields.server = ref->server;
    fields.port = ref->port;
    return rest;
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
    if (ref && !path.empty() && path.front() != '/' && !record.Server.empty()) {
        if (auto last = ref->oldPath.rfind('/'); last != std::string_view::npos)
            remote = ref->oldPath.substr(0, last + 1);
    }
    remote += path;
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
    const std::string_view path = takeServer(takeService(url, fields), record, fields, ref);
    classifyServer(record, fields);
    setRemotePath(record, fields, path, ref);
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
