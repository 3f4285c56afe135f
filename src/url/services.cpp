#include "url/services.h"

#include "platform/ascii.h"

#include <array>
#include <charconv>
#include <string>

namespace {

struct ServicePort {
    std::string_view name;
    std::int32_t port;
};

// Matched by prefix in this order: "https" must come before "http".
constexpr std::array<ServicePort, 6> ServicePortTable{{
    {"https", 443}, {"http", 80}, {"file", 80}, {"ftp", 21}, {"gopher", 70}, {"telnet", 23},
}};
constexpr std::array<std::string_view, 2> FollowedServices{"http", "file"};
constexpr std::array<std::string_view, 2> ServerlessServices{"mailto", "news"};
constexpr std::array<std::string_view, 8> SafeLinkServices{"http:", "https:", "ftp:", "file:",
                                                           "mailto:", "news:", "gopher:", "telnet:"};

}  // namespace

std::int32_t serviceDefaultPort(std::string_view service)
{
    for (const auto& entry : ServicePortTable)
        if (startsWithIgnoringCase(service, entry.name)) return entry.port;
    return 0;
}

bool isFollowedService(std::string_view service)
{
    for (auto entry : FollowedServices)
        if (startsWithIgnoringCase(service, entry)) return true;
    return false;
}

bool usesTls(std::string_view service) { return startsWithIgnoringCase(service, "https"); }

bool isServerlessService(std::string_view service)
{
    for (auto entry : ServerlessServices)
        if (startsWithIgnoringCase(service, entry)) return true;
    return false;
}

namespace {

// The port's decimal digits into buffer; the view of them.
std::string_view portDigits(std::int32_t port, std::array<char, 12>& buffer)
{
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), port).ptr;
    return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// Hands the parts of record's URL to part in order: scheme, "//", host,
// the port when not the scheme's default, the "/" a path without one
// needs, the remote path. Composing and comparing walk the same parts, so
// a comparison can never disagree with the composed text.
template <class Part>
void forEachUrlPart(const UrlRecord& record, Part part)
{
    const std::string_view service = record.Service.empty() ? std::string_view("http:") : record.Service.view();
    part(service);
    if (!record.Server.empty()) {
        part("//");
        part(record.Server.view());
        if (record.Port != serviceDefaultPort(service)) {
            std::array<char, 12> digits{};
            part(":");
            part(portDigits(record.Port, digits));
        }
        if (record.OldPath.view().substr(0, 1) != "/") part("/");
    }
    part(record.OldPath.view());
}

}  // namespace

void UrlRecord::composeInto(std::string& out) const
{
    out.clear();
    forEachUrlPart(*this, [&out](std::string_view part) { out += part; });
}

bool UrlRecord::urlIs(std::string_view text) const
{
    if (url_ && urlStamp() == urlStamp_) return *url_ == text;
    bool same = true;
    forEachUrlPart(*this, [&](std::string_view part) {
        same = same && text.starts_with(part);
        if (same) text.remove_prefix(part.size());
    });
    return same && text.empty();
}

bool isSafeLinkService(std::string_view service)
{
    // Whole names, not prefixes: "httpx:" is no more trustworthy than "javascript:".
    for (auto entry : SafeLinkServices)
        if (equalsIgnoringCase(service, entry)) return true;
    return false;
}

std::string_view textService(std::string_view text)
{
    const auto stop = text.find_first_of("/\\:");
    if (stop == std::string_view::npos || text[stop] != ':') return {};
    return text.substr(0, stop + 1);
}

void composeUrl(UrlRecord* record, UrlText& out)
{
    if (!record) return;
    // Only a record built by hand lacks a scheme; the parser always sets one,
    // so this never changes the URL a queue knows a record by.
    if (record->Service.empty()) record->Service.edit(UrlFieldKey{}) = "http:";
    out = record->url();
}

UrlText composeUrl(const UrlRecord& record) { return UrlText(record.url()); }
