#pragma once
// The user's command for a saved document, chosen by the document's kind,
// with placeholders filled from the document's record. Every value comes
// from a crawled site, so none is ever written into the command's text: the
// shell finds each in a variable that the placeholder has become a
// reference to, quoted for the place where it stands (bare, inside '...' or
// "...", or next to other text). The command sees the value byte for byte,
// and nothing in it is run.

#include <cstddef>
#include <string>
#include <string_view>

#include "url/url_record.h"

// The longest command handed to the shell, counted with every value in
// place of its placeholder. A longer command is refused, never cut: a cut
// command is another command.
inline constexpr std::size_t kCommandLimit = 1023;

// Runs the command configured for documents of kind (1 HTML, 2 other,
// 3 imagemap file; 5 counts as 1, 4, a stylesheet, as 2) on record, or else
// the default command; nothing when neither is enabled. A command ended by an interrupt (or the
// quit signal) ends the run as that signal would have.
void runDocumentCommand(UrlRecord& record, int kind);

// The variables each placeholder stands for, which the command's
// environment holds: %l and %s the local file, %r the remote path, %u the
// URL, %h the server, %d the depth as shown (Depth + 1).
inline constexpr const char* kFileVariable = "QM_FILE";
inline constexpr const char* kPathVariable = "QM_PATH";
inline constexpr const char* kUrlVariable = "QM_URL";
inline constexpr const char* kHostVariable = "QM_HOST";
inline constexpr const char* kDepthVariable = "QM_DEPTH";

// Writes into script what the shell is to run for templ: each placeholder
// replaced by a reference to its variable, written for the quoting it stands
// in; %% a "%". Any other "%" is kept with what follows. Returns the length
// the command has with record's values in place of the placeholders, the
// length the limit above is for.
std::size_t expandCommand(const UrlRecord& record, std::string_view templ, std::string& script);
