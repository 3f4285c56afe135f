#include "store/local_copy.h"

// Until local copies are examined, every record is fetched and no name is
// probed: the crawl then behaves as a first run into an empty mirror.

int checkLocalCopy(UrlRecord& /*record*/) { return -1; }

int probeUnknownType(UrlRecord& /*record*/) { return 0; }

int applyContentType(UrlRecord& record) { return record.Content.empty() ? 1 : 0; }
