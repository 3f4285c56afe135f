#include "restrict/limits.h"

#include "core/settings.h"
#include "platform/ascii.h"
#include "restrict/robots.h"
#include "tables/keyed_table.h"
#include "url/services.h"

bool isHostRestricted(std::string_view host, const UrlRecord* current)
{
    const std::string_view limit = settings.restrictedhost;
    if (limit.empty() || equalsIgnoringCase(limit, "none")) return false;
    if (limit.front() == '.') {
        // A domain suffix: the host must be a name inside it, so the bare
        // domain (without the dot) is outside.
        if (host.size() <= limit.size()) return true;
        return !equalsIgnoringCase(host.substr(host.size() - limit.size()), limit);
    }
    // A named host means "the host of the current document" while one is
    // being processed; the name itself counts only before the crawl starts.
    const std::string_view allowed = current ? current->Server.view() : limit;
    return !equalsIgnoringCase(host, allowed);
}

bool isPathRestricted(std::string_view path, const UrlRecord* current)
{
    const std::string_view limit = settings.restrictpath;
    if (limit.empty() || limit.front() != '/') return false;
    // The path limit belongs to the restricted host: documents on other hosts
    // (reached under a domain limit, say) are not held to it.
    if (current && !equalsIgnoringCase(current->Server, settings.restrictedhost)) return false;
    return path.substr(0, limit.size()) != limit;
}

bool isDepthRestricted(std::int32_t depth)
{
    return settings.restrictdepth > 0 && depth >= settings.restrictdepth;
}

bool isListRestricted(UrlRecord& record)
{
    // A host first met beyond the limits (an image of another host, a link
    // past the depth) was not asked for its robots.txt when it was
    // classified; it is asked now, before any URL of it can be queued.
    readRobotsOnce(record);
    const std::string& url = record.url();
    bool restricted = forbiddenUrl(url);
    if (!restricted) {
        const int code = tableLookup(RestrictionList, url, false, nullptr);
        restricted = code == Deny || code == Forbid;
    }
    return restricted;
}

bool isRestricted(UrlRecord& record, const UrlRecord* current)
{
    return isHostRestricted(record.Server, current) || isPathRestricted(record.OldPath, current) ||
           isDepthRestricted(record.Depth) || isListRestricted(record);
}
