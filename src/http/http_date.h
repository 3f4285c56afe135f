#pragma once
// HTTP dates: the one layout the program writes and the three it reads.
// Both are text to time and back, with no clock: what a date that cannot be
// read stands for is the caller's choice.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// "Sun, 06 Nov 1994 08:49:37 GMT" for t (RFC 1123), in English whatever the
// locale.
std::string formatHttpDate(std::time_t t);

// The calendar time of an HTTP date in any of its three layouts (RFC 1123,
// asctime, RFC 850), taken as GMT. Nothing when the text (at most its first
// 51 characters, as far as a NUL) has not its seven fields, when a field
// that must be a number is not one, or when timegm gives no time (also for
// the last second of 1969, which it cannot tell from a failure). An
// unknown month rolls over into the next January.
std::optional<std::time_t> parseHttpDate(std::string_view text);
