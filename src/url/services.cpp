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

constexpr std::array<ServicePort, 5> ServicePortTable{{
    {"http", 80}, {"file", 80}, {"ftp", 21}, {"gopher", 70}, {"telnet", 23},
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

}  // namespace

void UrlRecord::composeInto(std::string& out) const
{
    const std::string_view service = Service.empty() ? std::string_view("http:") : Service.view();
    out.assign(service);
    if (!Server.empty()) {
        out += "//";
        out += Server.view();
        if (Port != serviceDefaultPort(service)) {
            std::array<char, 12> digits{};
            out += ':';
            out += portDigits(Port, digits);
        }
        if (OldPath.view().substr(0, 1) != "/") out += '/';
    }
    out += OldPath.view();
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
