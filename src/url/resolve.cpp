#include "url/resolve.h"

#include <algorithm>

#include "core/slashes.h"

namespace {

// The first position of a or b in text, npos when neither is there: the
// two-character find_first_of, without its call of memchr per character.
std::size_t firstOf(std::string_view text, char a, char b)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == a || text[i] == b) return i;
    return std::string_view::npos;
}

// Where a server name that begins with '[' ends: after its ']' when a port,
// a path or nothing follows, else at the first '/' (npos when none), which
// makes the whole text the name, and so no address.
std::size_t bracketedNameEnd(std::string_view host)
{
    const std::size_t slash = host.find('/');
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close > slash) return slash;
    const std::size_t end = close + 1;
    if (end == host.size() || host[end] == ':' || host[end] == '/') return end;
    return slash;
}

}  // namespace

std::optional<platform::Address> bracketedAddress(std::string_view server)
{
    if (server.size() < 3 || server.front() != '[' || server.back() != ']') return std::nullopt;
    return platform::parseIpv6(server.substr(1, server.size() - 2));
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

LinkParts splitLink(std::string_view cleaned)
{
    LinkParts parts;
    std::string_view rest = cleaned;
    if (const auto stop = firstOf(rest, '/', ':'); stop != std::string_view::npos && rest[stop] == ':') {
        parts.service = rest.substr(0, stop + 1);
        rest.remove_prefix(stop + 1);
    }
    const auto slashes = rest.find("//");
    if (slashes == std::string_view::npos) {
        parts.path = rest;
        return parts;
    }
    parts.namesServer = true;
    std::string_view host = rest.substr(slashes + 2);
    std::size_t nameEnd = host.starts_with('[') ? bracketedNameEnd(host) : firstOf(host, ':', '/');
    if (nameEnd == std::string_view::npos) nameEnd = host.size();
    parts.serverName = host.substr(0, nameEnd);
    host.remove_prefix(nameEnd);
    if (!host.empty() && host.front() == ':') {
        std::size_t pathStart = host.find('/');
        if (pathStart == std::string_view::npos) pathStart = host.size();
        parts.hasPort = true;
        parts.portText = host.substr(1, pathStart - 1);
        host.remove_prefix(pathStart);
    }
    parts.path = host;
    return parts;
}

void joinRemotePath(std::string& remote, std::string_view path, std::optional<std::string_view> referrerPath,
                    bool hasServer)
{
    remote.clear();
    if (referrerPath && !path.empty() && path.front() != '/' && hasServer) {
        if (auto last = referrerPath->rfind('/'); last != std::string_view::npos)
            remote = referrerPath->substr(0, last + 1);
    }
    remote += path;
}
