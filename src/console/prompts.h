#pragma once
// The interactions that interrupt the status display: the start-up questions,
// the message box that waits for a key, a one-word answer to a prompt and the
// user name and password prompt of a realm.
// Every prompt leaves the terminal in crawl mode (keys one at a time, no echo).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

// Message levels.
inline constexpr int kInformation = 0;
inline constexpr int kWarning = 1;
inline constexpr int kError = 2;

// Shows text in a framed box headed by the level word and waits for a key;
// returns that key (1-127). When no key can ever arrive (standard input is no
// terminal, or has ended) it returns '\n' at once, as if Enter was pressed.
int messageBox(std::string_view text, int level);

// Reads one word as a whole number: an optional sign and decimal digits within
// the 32-bit range. Nothing when input ended or the word is anything else.
std::optional<std::int32_t> readWholeNumber();

// Asks the starting URL, the local path, the host and path restrictions and the
// maximum depth; fills startUrl and the settings. An answer missing at end of
// input leaves its target unchanged.
void askStartupQuestions(Text<256>& startUrl);

// Writes prompt and reads one word with echo; what was typed after it is dropped.
// Nothing when input ended before a word came.
std::optional<std::string> askWord(std::string_view prompt);

// The answer that declines a realm: "-" as name and as password.
inline constexpr std::string_view kDeclinedAnswer = "-:-";

// Asks a user name and a password (read without echo) for the realm that
// server ("host:port") asks for; buffer becomes "user:password", at most 255
// characters. When no answer can come (input ended, or it is no terminal)
// buffer becomes the declining answer. Returns buffer.
Text<256>& askCredentials(std::string_view realm, std::string_view server, Text<256>& buffer);
