#pragma once
// The status line and header block of the response in a record's body file:
// status, content type, document time, announced length, Basic challenges
// (with the user where needed) and temporary redirections. Leaves the body
// file at the first byte of the body.

#include <ctime>
#include <string_view>

#include "url/url_record.h"

// Status 999: the server asked again after the user declined its realm.
inline constexpr int kStatusDeclined = 999;
// Status 400: no status line was seen (also when nothing was received).
inline constexpr int kStatusNoResponse = 400;

// Reads the header block and returns Status.
int httpResponse(UrlRecord& record);

// The calendar time of an HTTP date in any of its three layouts (RFC 1123,
// asctime, RFC 850), taken as GMT; the current time when it cannot be read.
std::time_t parseHttpDate(std::string_view text);
