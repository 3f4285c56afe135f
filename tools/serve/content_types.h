#pragma once
// The Content-Type of a served file, from its extension.

#include <string_view>

namespace serve {

// The media type for the extension of name's last path component, compared
// ignoring case; application/octet-stream for an unknown or missing one, so
// that nothing unknown is ever shown as text.
std::string_view contentTypeFor(std::string_view name);

}  // namespace serve
