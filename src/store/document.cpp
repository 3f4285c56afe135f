#include "store/document.h"

// Saving comes with the mirroring work; until then a document is taken as
// processed and nothing is written.
int saveDocument(UrlRecord& /*record*/) { return kDocumentOther; }
