#include "http/fetch.h"

// No exchange is made yet: a HEAD probe reports that no connection could be
// opened, and the crawl's fetch receives nothing, so its record is released.

int fetchHead(UrlRecord& record)
{
    record.Socket.reset();
    record.BodyFile.reset();
    return 0;
}

FetchOutcome fetchDocument(UrlRecord& /*record*/, int /*kind*/) { return FetchOutcome::Finished; }
