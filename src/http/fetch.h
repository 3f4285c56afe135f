#pragma once
// Whole HTTP exchanges on one record: the HEAD probe used to learn whether and
// how a URL answers, and the GET of the crawl loop, which goes on to save and
// process what was received.

#include "url/url_record.h"

// Connects, sends HEAD, reads the response headers and closes, again after a
// 401 (a bounded number of times). The final Status, or 0 when no connection
// could be opened. The record's connection and body file are closed on return.
int fetchHead(UrlRecord& record);

enum class FetchOutcome {
    Finished,          // the record may be released
    RetryAsDirectory,  // nothing came; the record now names the directory form
};

// The crawl loop's fetch of the record at the head of the kind's queue:
// connect, GET (repeated after a 401), and save and process what came. When
// nothing came for a name that may be a directory, the queued record is
// turned into its directory form (through the queue, which keeps its index
// true) and RetryAsDirectory tells the loop to keep it for another iteration.
FetchOutcome fetchDocument(UrlRecord& record, int kind);
