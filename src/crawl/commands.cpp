#include "crawl/commands.h"

// Commands are run once their expansion is safe for the shell; until then a
// saved document runs nothing.
void runDocumentCommand(UrlRecord& /*record*/, int /*kind*/) {}
