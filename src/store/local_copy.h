#pragma once
// Whether a URL's local copy is good enough or must be fetched, and the probe
// of links whose names carry no known extension.

#include "url/url_record.h"

// 0 when no fetch is needed (the copy stays, or the URL was processed in this
// run), -1 when the record must be fetched. May set OldTime and extend NewFile.
int checkLocalCopy(UrlRecord& record);
// 1 when probing the server changed or settled the record's names (dispatch
// then recomputes the link's replacement), 0 otherwise.
int probeUnknownType(UrlRecord& record);
// Reconciles the local names with the content type of the last answer.
// 1 when there was no content type (nothing done), 0 otherwise.
int applyContentType(UrlRecord& record);
