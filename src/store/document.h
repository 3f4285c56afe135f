#pragma once
// Saving a received document: the local copy written from the body, HTML
// scanned for its links on the way, imagemap files handed to the map reader,
// the URL marked visited and the copy stamped with the document's time.

#include "parse/link_sink.h"
#include "url/url_record.h"

// Document kinds saveDocument answers; kDocumentNone: no command is to run.
enum DocumentKind : int {
    kDocumentNone = -1,
    kDocumentHtml = 1,
    kDocumentOther = 2,
    kDocumentMap = 3,
};

// Saves and processes the body of the record's response (its BodyFile sits
// at the first body byte), each link found handed to links; an imagemap file (the crawl knows it by
// its queue) goes to the map reader. The document kind, or kDocumentNone when
// no command is to run for it: the copy could not be written, the answer was
// cut short or an error, or a map file's body was a page (the copy there was
// then stays).
DocumentKind saveDocument(UrlRecord& record, LinkSink& links, bool imagemapFile = false);

// Makes ahead the file a save of record would write, while the server is
// still working on the request: only where the copy's directory is one the
// run has made or found (a save makes no directory before the answer says
// there is something to keep). saveDocument takes it when the copy goes into
// that directory; unused, it vanishes unseen.
void prepareCopy(const UrlRecord& record);
