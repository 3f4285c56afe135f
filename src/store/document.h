#pragma once
// Saving a received document: the local copy written from the body, HTML
// scanned for its links on the way, imagemap files handed to the map reader,
// the URL marked visited and the copy stamped with the document's time.

#include "url/url_record.h"

// Document kinds saveDocument answers.
inline constexpr int kDocumentHtml = 1;
inline constexpr int kDocumentOther = 2;
inline constexpr int kDocumentMap = 3;

// Saves and processes the body of the record's response (its BodyFile sits
// at the first body byte). The document kind, or -1 when the local copy
// could not be written (no command runs for it then).
int saveDocument(UrlRecord& record);
