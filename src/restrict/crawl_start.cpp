#include "restrict/crawl_start.h"

#include <string>
#include <string_view>

#include "core/settings.h"
#include "platform/ascii.h"
#include "report/reports.h"

namespace {

// The host limit: "none", the first document's host, or the host name or
// ".domain" suffix as it was answered.
void fixHostLimit(const UrlRecord* first)
{
    const std::string answer = settings.restricthost.str();
    if (equalsIgnoringCase(answer, "n") || equalsIgnoringCase(answer, "no")) {
        settings.restrictedhost = "none";
        return;
    }
    if (equalsIgnoringCase(answer, "y") || equalsIgnoringCase(answer, "yes"))
        settings.restrictedhost = first ? first->Server.view() : std::string_view();
    else
        settings.restrictedhost = answer;
    settings.restricthost = "yes";
}

// The path limit: the first document's directory for a yes, the whole server
// for a no; any other answer is the limit as it stands.
void fixPathLimit(const UrlRecord* first)
{
    const std::string_view answer = settings.restrictpath;
    if (answer.empty()) return;
    const char decision = answer.front();
    if (decision == 'y' || decision == 'Y') {
        const std::string_view path = first ? first->OldPath.view() : std::string_view();
        const auto slash = path.rfind('/');
        settings.restrictpath = slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
    } else if (decision == 'n' || decision == 'N') {
        settings.restrictpath = "/";
    }
}

// The client identity: a client name other than the program's own gives
// the restriction name under which robots.txt records are also obeyed, its
// leading product token.
void fixClientIdentity()
{
    const std::string_view spoof = settings.spoof;
    if (spoof == settings.programid) {
        settings.restrictionname.clear();
        settings.restrictionnamelength = 0;
        return;
    }
    std::size_t end = 0;
    while (end < spoof.size() && !isAsciiWhite(spoof[end]) && spoof[end] != '/' && spoof[end] != '\\') ++end;
    settings.restrictionname = spoof.substr(0, end);
    settings.restrictionnamelength = static_cast<std::int32_t>(end);
    reportWrite(BothMaps, "<BR>Spoofing under the client name \"%s\" with restriction name \"%s\"<BR>\n", spoof,
                settings.restrictionname);
}

}  // namespace

void finaliseRestrictions(const UrlRecord* first)
{
    fixHostLimit(first);
    fixPathLimit(first);
    fixClientIdentity();
}
