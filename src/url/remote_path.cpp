#include "url/remote_path.h"

#include <algorithm>

#include "url/paths.h"
#include "url/resolve.h"
#include "url/services.h"

std::string uncutRemotePath(std::string_view text, const UrlRecord* referrer)
{
    std::string storage;
    const LinkParts parts = splitLink(cleanLinkText(text, storage));
    // The server the parser gives the record: the one the link names, else
    // the referrer's, unless the scheme carries none.
    const std::string_view service = parts.service.empty() ? std::string_view("http:") : parts.service;
    const bool hasServer = parts.namesServer || (referrer && !isServerlessService(service) && !referrer->Server.empty());
    std::string remote;
    joinRemotePath(remote, parts.path, referrer ? std::optional(referrer->OldPath.view()) : std::nullopt, hasServer);
    return normalisedPath(remote);
}

bool remotePathTooLong(std::string_view text, const UrlRecord* referrer)
{
    // Cleaning and normalising only ever shorten a path, but for a NUL inside
    // it, which is spelled out in three characters: short text needs no work.
    const std::size_t longest = text.size() + 2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
    if (longest <= kPathMax && (!referrer || longest + referrer->OldPath.size() <= kPathMax)) return false;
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
