#pragma once
// HTTP dates: the one layout the server writes (RFC 1123, GMT, English names
// whatever the locale) and the three that clients send back in
// If-Modified-Since.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace serve {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t when);

// The time of "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37
// GMT" or "Sun Nov  6 08:49:37 1994"; anything after a ";" is ignored (old
// clients append "; length=..."). nullopt for anything else, so that a date
// the server cannot read never makes it claim a copy is current.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace serve
