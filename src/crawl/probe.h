#pragma once
// The type probe: the HEAD exchanges that settle the local name of a link
// whose name tells nothing of what it is. store/ settles the names from the
// answer; the asking is the crawl's.

#include "url/url_record.h"

// For an http link whose name has no known extension and no known content
// type: asks the server with HEAD, the URL as written first, then its "/"
// form (not for a path with a query, nor after declined credentials or a
// server that could not be reached), and settles the record's names from
// the answer; a directory gets its "/" form and index name. 1 when the names
// were changed or settled (dispatch then recomputes the link's replacement),
// 0 otherwise, after reporting "Unknown File Extension" when no form answered.
int probeUnknownType(UrlRecord& record);
