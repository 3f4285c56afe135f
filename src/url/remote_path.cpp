#include "url/remote_path.h"

#include "core/slashes.h"
#include "url/paths.h"
#include "url/services.h"

std::string uncutRemotePath(std::string_view text, const UrlRecord* referrer)
{
    std::string url(text);
    convertSlashes(url, '/');
    escapeNuls(url);
    std::string_view rest = url;
    std::string_view service = "http:";
    if (const std::string_view found = textService(rest); !found.empty()) {
        service = found;
        rest.remove_prefix(found.size());
    }

    std::string remote;
    if (const auto slashes = rest.find("//"); slashes != std::string_view::npos) {
        // Server, then an optional port; the path starts at the next "/".
        std::string_view host = rest.substr(slashes + 2);
        const auto slash = host.find('/');
        remote = slash == std::string_view::npos ? std::string_view{} : host.substr(slash);
    } else if (referrer) {
        // Relative to the directory of the referring document, unless the
        // scheme carries no server (mailto, news), which has no directory.
        const bool hasServer = !isServerlessService(service) && !referrer->Server.empty();
        if (!rest.empty() && rest.front() != '/' && hasServer) {
            const std::string& base = referrer->OldPath.str();
            if (const auto last = base.rfind('/'); last != std::string::npos) remote = base.substr(0, last + 1);
        }
        remote += rest;
    }
    return normalisedPath(remote);
}

bool remotePathTooLong(std::string_view text, const UrlRecord* referrer)
{
    // Normalising only ever shortens a path, so short text needs no work.
    if (text.size() <= kPathMax && (!referrer || text.size() + referrer->OldPath.size() <= kPathMax)) return false;
    return uncutRemotePath(text, referrer).size() > kPathMax;
}

std::string uncutUrl(UrlRecord& parsed, std::string_view text, const UrlRecord* referrer)
{
    std::string url = composeUrl(parsed).str();
    if (!remotePathTooLong(text, referrer)) return url;
    // The composed URL ends with the stored path: put the whole one there.
    url.resize(url.size() - parsed.OldPath.size());
    return url + uncutRemotePath(text, referrer);
}
