#pragma once
// The user's command for a saved document, chosen by the document's kind,
// with placeholders filled from the document's record. Every inserted value
// comes from a crawled site and is quoted for the shell, so that it reaches
// the command as one literal word whatever characters it holds.

#include <cstddef>
#include <string>
#include <string_view>

#include "url/url_record.h"

// The longest command handed to the shell. A longer expansion is refused,
// never cut: a cut command is another command.
inline constexpr std::size_t kCommandLimit = 1023;

// Runs the command configured for documents of kind (1 HTML, 2 other,
// 3 imagemap file; 5 counts as 1) on record, or else the default command;
// nothing when neither is enabled. A command ended by an interrupt (or the
// quit signal) ends the run as that signal would have.
void runDocumentCommand(UrlRecord& record, int kind);

// Writes templ into buffer with its placeholders replaced: %l and %s the
// local file, %r the remote path, %u the URL, %h the server, %d the depth
// as shown (Depth + 1), each single-quoted for the shell; %% a "%". Any
// other "%" is kept with what follows. Returns the length of buffer.
std::size_t expandCommand(const UrlRecord& record, std::string_view templ, std::string& buffer);
