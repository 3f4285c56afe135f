#include "content_types.h"

#include <array>
#include <utility>

#include "ascii.h"

namespace serve {

namespace {

constexpr std::string_view kUnknown = "application/octet-stream";

// Imagemap files go out as plain text: a browser shows them, and a mirroring
// client keeps their ".map" name (the text type has no extension of its own
// to impose).
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"map", "text/plain"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},
    {"xbm", "image/x-xbitmap"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"ps", "application/postscript"},
}};

}  // namespace

std::string_view contentTypeFor(std::string_view name)
{
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return kUnknown;
    const std::string_view extension = last.substr(dot + 1);
    for (const auto& [known, type] : kTypes)
        if (sameIgnoringCase(extension, known)) return type;
    return kUnknown;
}

}  // namespace serve
