#pragma once
// The crawl-start step: turns the host and path restriction answers into the
// effective limits, using the first queued document, and prepares the client
// identity. Runs once, after the starting URLs are queued.

#include "url/url_record.h"

// first: the first queued document (null when none is queued); the caller,
// who owns the queues, names it.
void finaliseRestrictions(const UrlRecord* first);
