#include "crawl/fetch_document.h"

FetchOutcome fetchDocument(UrlRecord& /*record*/, int /*kind*/) { return FetchOutcome::Finished; }
