#include "answer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "basic_auth.h"
#include "content_types.h"
#include "http_date.h"
#include "target.h"

namespace serve {

namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kServerName = "quillmere-serve";
constexpr std::size_t kHostLimit = 255;

std::string_view reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 501: return "Not Implemented";
    default: return "Internal Server Error";
    }
}

std::string escapeHtml(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

Reply page(int status, bool headOnly, std::string_view detail = {})
{
    Reply reply;
    reply.status = status;
    const std::string title = std::to_string(status) + " " + std::string(reason(status));
    reply.body = "<html><head><title>" + title + "</title></head>\n<body><h1>" + title + "</h1>\n" +
                 (detail.empty() ? std::string() : "<p>" + escapeHtml(detail) + "</p>\n") + "</body></html>\n";
    reply.headers = {"Content-Type: text/html", "Content-Length: " + std::to_string(reply.body.size())};
    reply.withBody = !headOnly;
    return reply;
}

// A Host header fit to be repeated in a Location: a name or address and an
// optional port, nothing that could end the header line or smuggle another.
bool usableHost(std::string_view host)
{
    if (host.empty() || host.size() > kHostLimit) return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

// Whether path lies in area: "/private" names the same directory as
// "/private/", so it is covered as well.
bool covers(const ProtectedArea& area, std::string_view path)
{
    if (path.starts_with(area.prefix)) return true;
    return !path.ends_with('/') && area.prefix == std::string(path) + "/";
}

bool insideRoot(const std::filesystem::path& resolved, const std::string& root)
{
    const std::string text = resolved.string();
    if (root == "/") return true;
    return text == root || (text.size() > root.size() && text.starts_with(root) && text[root.size()] == '/');
}

// The status that a failed look-up of a name in the served tree deserves.
int lookupFailure(int error) { return error == EACCES ? 403 : 404; }

struct Found {
    int status = 0;  // 0: found, the file is open
    Descriptor file;
    struct stat info {};
};

// Opens name as a regular file that lies inside the root once every symbolic
// link is followed. A link out of the root, a device or a pipe is refused:
// opening a pipe would hold the whole server until someone wrote to it.
Found openInside(const std::filesystem::path& name, const Site& site)
{
    Found found;
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(name, error);
    if (error) {
        found.status = lookupFailure(error.value());
        return found;
    }
    if (!insideRoot(resolved, site.root)) {
        found.status = 403;
        return found;
    }
    found.file.reset(::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (!found.file) {
        found.status = lookupFailure(errno);
        return found;
    }
    if (::fstat(found.file.get(), &found.info) != 0) {
        found.status = 404;
        return found;
    }
    if (S_ISDIR(found.info.st_mode)) found.status = 301;  // the caller decides what a directory means
    else if (!S_ISREG(found.info.st_mode)) found.status = 403;
    return found;
}

Reply redirectToDirectory(const Request& request, const TargetPath& target, const Site& site, bool headOnly)
{
    const std::optional<std::string_view> host = request.header("Host");
    const std::string authority =
        host && usableHost(*host) ? std::string(*host) : "127.0.0.1:" + std::to_string(site.port);
    std::string location = "http://" + authority + encodePath(target.path + "/");
    if (target.hasQuery) location += "?" + target.query;
    Reply reply = page(301, headOnly, "The document is at " + location);
    reply.headers.push_back("Location: " + location);
    return reply;
}

Reply fileReply(const Request& request, const TargetPath& target, const Site& site, bool headOnly)
{
    std::filesystem::path name = site.root + target.path;
    Found found = openInside(name, site);
    if (found.status == 301) {
        if (!target.directoryForm) return redirectToDirectory(request, target, site, headOnly);
        name /= kIndex;
        found = openInside(name, site);
        if (found.status == 301) found.status = 404;
    } else if (found.status == 0 && target.directoryForm) {
        found.status = 404;  // "/page.html/" names no directory
    }
    if (found.status != 0) return page(found.status, headOnly);

    const std::time_t modified = found.info.st_mtime;
    Reply reply;
    reply.headers.push_back("Last-Modified: " + formatHttpDate(modified));
    if (const std::optional<std::string_view> since = request.header("If-Modified-Since")) {
        const std::optional<std::time_t> when = parseHttpDate(*since);
        if (when && *when >= modified) {
            reply.status = 304;
            reply.withBody = false;
            return reply;
        }
    }
    reply.status = 200;
    reply.headers.push_back("Content-Type: " + std::string(contentTypeFor(name.string())));
    reply.headers.push_back("Content-Length: " + std::to_string(found.info.st_size));
    reply.fileSize = static_cast<std::uint64_t>(found.info.st_size);
    reply.file = std::move(found.file);
    reply.withBody = !headOnly;
    return reply;
}

}  // namespace

std::string Reply::head() const
{
    std::string text = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
    text += "Date: " + formatHttpDate(std::time(nullptr)) + "\r\n";
    text += "Server: " + std::string(kServerName) + "\r\n";
    for (const std::string& header : headers) text += header + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

Reply errorPage(int status, bool headOnly) { return page(status, headOnly); }

Reply answer(const Request& request, const Site& site)
{
    const bool headOnly = request.method == "HEAD";
    if (request.method != "GET" && !headOnly) {
        Reply reply = page(501, false);
        reply.headers.push_back("Allow: GET, HEAD");
        return reply;
    }
    const TargetPath target = parseTarget(request.target);
    if (target.verdict == TargetPath::Verdict::Malformed) return page(400, headOnly);
    if (target.verdict == TargetPath::Verdict::LeavesRoot) return page(403, headOnly, "No path leaves this site.");

    // The area is judged on the decoded, normalised path, so "//private/"
    // and "/%70rivate/" are as private as "/private/"; and before the file
    // is looked for, so a refusal tells nothing of what the area holds.
    for (const ProtectedArea& area : site.areas) {
        if (!covers(area, target.path)) continue;
        const std::optional<std::string_view> authorization = request.header("Authorization");
        if (authorization && carriesCredentials(*authorization, area.credentials)) continue;
        Reply reply = page(401, headOnly, "This area needs a user name and password.");
        reply.headers.push_back("WWW-Authenticate: Basic realm=\"" + area.realm + "\"");
        return reply;
    }
    return fileReply(request, target, site, headOnly);
}

}  // namespace serve
