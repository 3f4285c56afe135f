#pragma once
// Server-side imagemaps: whether an anchor encloses an ISMAP image, and the
// reading of imagemap files. Only the interfaces stand yet: no anchor is
// taken for an imagemap and a map file is copied as it came; the map reader
// that rewrites and follows the entries comes later.

#include <cstdio>

#include "url/url_record.h"

// Whether the anchor just read in document encloses an ISMAP image. For now
// always false.
bool anchorHasIsmap(const UrlRecord* document);
// Reads the imagemap file in record's body and writes it to copy (none:
// null). For now the body is copied unchanged. Always 0.
int readMapFile(UrlRecord& record, std::FILE* copy);
