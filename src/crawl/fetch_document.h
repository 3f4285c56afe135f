#pragma once
// The crawl loop's fetch of the record at the head of a queue: connect, GET
// (again after a 401 that brought credentials), then save and process what
// came, or turn the record into its directory form when nothing came.

#include "url/url_record.h"

#include <cstdint>

// What the crawl has fetched so far.
struct CrawlTotals {
    long documents = 0;      // saved or found unchanged
    std::int64_t bytes = 0;  // received, headers included
    long brokenLinks = 0;    // URLs answered with a status of 400 or above
};
const CrawlTotals& crawlTotals();
void resetCrawlTotals();

enum class FetchOutcome {
    Finished,          // the record may be released
    RetryAsDirectory,  // nothing came; the queued record now names the directory form
};

// record heads the queue of kind (1 hypertext, 2 image, 3 map).
FetchOutcome fetchDocument(UrlRecord& record, int kind);

// Installs what the HTTP client does with a response beyond its headers:
// redirections go to handleRedirection (crawl/redirects.h), and local names
// follow the content type of a settled answer.
void installResponseFollowUp();
