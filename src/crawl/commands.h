#pragma once
// The user's command for a saved document, chosen by the document's kind.

#include "url/url_record.h"

// Runs the command configured for documents of kind (1 HTML, 2 other,
// 3 imagemap file) on record, or the default command.
void runDocumentCommand(UrlRecord& record, int kind);
