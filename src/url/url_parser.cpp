#include "url/url_parser.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "console/prompts.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/ending.h"
#include "restrict/hosts.h"
#include "startup/settings.h"
#include "store/local_names.h"
#include "url/paths.h"
#include "url/services.h"
#include "url/slashes.h"

namespace {

// The leading decimal digits of text (0 when there are none). A port beyond
// the 32-bit range is held at its top rather than wrapping into another port.
std::int32_t leadingNumber(std::string_view text)
{
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

// What the parse needs of the referring document, taken before the record is
// reset, so that a record parsed with itself as referrer still sees the
// referrer as it was.
struct ReferrerFacts {
    std::string url;
    std::string server;
    std::int32_t port = 0;
    std::string oldPath;
    std::string newFile;
    std::int32_t depth = 0;
    const std::string* credentials = nullptr;
};

ReferrerFacts factsOf(UrlRecord& referrer)
{
    ReferrerFacts facts;
    facts.url = composeUrl(referrer).str();
    facts.server = referrer.Server.str();
    facts.port = referrer.Port;
    facts.oldPath = referrer.OldPath.str();
    facts.newFile = referrer.NewFile.str();
    facts.depth = referrer.Depth;
    facts.credentials = referrer.Credentials;
    return facts;
}

// Links are written by people and by crafted pages alike. As browsers do,
// tab, carriage return and line feed inside a link are dropped and control
// characters and blanks around it are trimmed, so no link can carry a line
// break into a request line or a log line.
std::string cleanLinkText(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\r' && c != '\n') clean.push_back(c);
    auto blankOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
    std::size_t begin = 0;
    while (begin < clean.size() && blankOrControl(clean[begin])) ++begin;
    std::size_t end = clean.size();
    while (end > begin && blankOrControl(clean[end - 1])) --end;
    return clean.substr(begin, end - begin);
}

}  // namespace

// The parser fills a record before any queue holds it, so it may write the
// URL fields.
class UrlParser {
public:
    static UrlFieldKey key() { return UrlFieldKey{}; }
};

UrlRecordPtr newUrlRecord(std::string_view text, UrlRecord* referrer)
{
    UrlRecordPtr record;
    try {
        record = std::make_unique<UrlRecord>();
    } catch (const std::bad_alloc&) {
        messageBox("Unable to allocate memory.  Skipping this URL.", kWarning);
        return nullptr;
    }
    parseUrl(*record, text, referrer);
    return record;
}

UrlRecord& parseUrl(UrlRecord& record, std::string_view text, UrlRecord* referrer)
{
    std::string url = cleanLinkText(text);
    convertSlashes(url, '/');
    const UrlFieldKey key = UrlParser::key();
    Text<20>& service = record.Service.edit(key);
    Text<65>& server = record.Server.edit(key);
    std::int32_t& port = record.Port.edit(key);
    Text<256>& oldPath = record.OldPath.edit(key);

    std::optional<ReferrerFacts> ref;
    if (referrer) ref = factsOf(*referrer);

    record.Flags = 0;
    record.ContentLength = -1;
    record.Socket.reset();
    record.BodyFile.reset();
    record.Time = platform::now();
    record.OldTime = 0;
    port = 80;
    record.Length = -1;
    record.Status = 400;
    oldPath.clear();

    if (ref) {
        record.Referer = ref->url;
        record.RefererPath = ref->newFile;
        record.Depth = ref->depth + 1;
    } else {
        record.Depth = 0;
    }

    std::string_view rest = url;
    if (auto stop = rest.find_first_of("/:"); stop != std::string_view::npos && rest[stop] == ':') {
        service = rest.substr(0, stop + 1);
        rest.remove_prefix(stop + 1);
    } else {
        service = "http:";
    }
    port = serviceDefaultPort(service);

    std::string_view path;
    if (auto slashes = rest.find("//"); slashes != std::string_view::npos) {
        std::string_view host = rest.substr(slashes + 2);
        std::size_t nameEnd = host.find_first_of(":/");
        if (nameEnd == std::string_view::npos) nameEnd = host.size();
        const std::string_view name = host.substr(0, nameEnd);
        // A name longer than its field is never cut into another name, which
        // may be another server: such a URL is treated as unresolved.
        if (name.size() > Text<65>::capacity) record.Flags |= kHostUnusable;
        server = asciiLowered(name);
        host.remove_prefix(nameEnd);
        if (!host.empty() && host.front() == ':') {
            port = leadingNumber(host.substr(1));
            std::size_t pathStart = host.find('/');
            host.remove_prefix(pathStart == std::string_view::npos ? host.size() : pathStart);
        }
        path = host;
    } else if (!ref) {
        messageBox("ERROR: no starting server or invalid URL.", kError);
        platform::endRun(-1);
    } else {
        if (isServerlessService(record.Service))
            server.clear();
        else
            server = ref->server;
        port = ref->port;
        path = rest;
    }

    if ((record.Flags & kHostUnusable) == 0) {
        Text<65> classified;
        classifyHost(record, classified);
        server = classified;
    }

    std::string remote;
    if (ref && !path.empty() && path.front() != '/' && !record.Server.empty()) {
        if (auto last = ref->oldPath.rfind('/'); last != std::string::npos) remote = ref->oldPath.substr(0, last + 1);
    }
    remote += path;
    normalisePath(remote);
    oldPath = remote;

    if (settings.mailto_file && equalsIgnoringCase(record.Service, "mailto:")) {
        std::fputs(record.OldPath.c_str(), settings.mailto_file.get());
        std::fputc('\n', settings.mailto_file.get());
    }

    if (oldPath.empty()) oldPath = "/";

    std::string serverPart = record.Server.str();
    if (record.Port != serviceDefaultPort(record.Service)) serverPart.append(":").append(std::to_string(record.Port));
    std::string newPath = "/" + serverPart + record.OldPath.str();
    std::string_view pathAfterSlash = record.OldPath.view();
    if (pathAfterSlash.front() == '/') pathAfterSlash.remove_prefix(1);
    std::string newFile = serverPart + "/" + std::string(pathAfterSlash);
    if (newFile.back() == '/') {
        newPath += settings.index.str();
        newFile += settings.index.str();
    }

    // Both names go through the local mapping, server part included: it is
    // what keeps every component a plain name, so that no URL can place a
    // file outside the mirror. Without a localpath nothing is stored and
    // NewFile keeps the remote spelling, but its components still claim
    // their local names.
    record.NewPath = mapPath(std::string_view(newPath));
    if (!settings.localpath.empty()) {
        record.NewFile = mirrorFile(mapPath(std::string_view(newFile)));
    } else {
        mapPath(std::string_view(newFile));
        record.NewFile = newFile;
    }

    if (ref && equalsIgnoringCase(ref->server, record.Server) && ref->port == record.Port)
        record.Credentials = ref->credentials;
    else
        record.Credentials = nullptr;
    return record;
}

void freeUrlRecord(UrlRecordPtr record) { record.reset(); }
