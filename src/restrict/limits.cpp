#include "restrict/limits.h"

#include "crawl/link_queue.h"
#include "restrict/keyed_table.h"
#include "startup/settings.h"
#include "url/services.h"

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace

bool isHostRestricted(std::string_view host)
{
    const std::string_view limit = settings.restrictedhost;
    if (limit.empty() || equalIgnoringCase(limit, "none")) return false;
    if (limit.front() == '.') {
        // A domain suffix: the host must be a name inside it, so the bare
        // domain (without the dot) is outside.
        if (host.size() <= limit.size()) return true;
        return !equalIgnoringCase(host.substr(host.size() - limit.size()), limit);
    }
    // A named host means "the host of the current document" while one is
    // being processed; the name itself counts only before the crawl starts.
    const UrlRecord* current = currentDocument();
    const std::string_view allowed = current ? current->Server.view() : limit;
    return !equalIgnoringCase(host, allowed);
}

bool isPathRestricted(std::string_view path)
{
    const std::string_view limit = settings.restrictpath;
    if (limit.empty() || limit.front() != '/') return false;
    // The path limit belongs to the restricted host: documents on other hosts
    // (reached under a domain limit, say) are not held to it.
    const UrlRecord* current = currentDocument();
    if (current && !equalIgnoringCase(current->Server, settings.restrictedhost)) return false;
    return path.substr(0, limit.size()) != limit;
}

bool isDepthRestricted(std::int32_t depth)
{
    return settings.restrictdepth > 0 && depth >= settings.restrictdepth;
}

bool isListRestricted(UrlRecord& record)
{
    const int code = tableLookup(RestrictionList, composeUrl(record).view(), false, nullptr);
    return code == Deny || code == Forbid;
}

bool isRestricted(UrlRecord& record)
{
    return isHostRestricted(record.Server) || isPathRestricted(record.OldPath) ||
           isDepthRestricted(record.Depth) || isListRestricted(record);
}
