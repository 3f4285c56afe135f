#pragma once
// Saving a received document: the local copy written from the body, HTML
// scanned for its links on the way, imagemap files handed to the map reader,
// the URL marked visited and the copy stamped with the document's time.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "parse/link_sink.h"
#include "parse/tag_scanner.h"
#include "url/url_record.h"

// Document kinds saveDocument answers; kDocumentNone: no command is to run.
enum DocumentKind : int {
    kDocumentNone = -1,
    kDocumentHtml = 1,
    kDocumentOther = 2,
    kDocumentMap = 3,
    kDocumentStylesheet = 4,
};

// Saves and processes the body of the record's response (its BodyFile sits
// at the first body byte), each link found handed to links; an imagemap file (the crawl knows it by
// its queue) goes to the map reader. The document kind, or kDocumentNone when
// no command is to run for it: the copy could not be written, the answer was
// cut short or an error, or a map file's body was a page (the copy there was
// then stays).
DocumentKind saveDocument(UrlRecord& record, LinkSink& links, bool imagemapFile = false);

// Says on the screen and in both maps that file could not be written (error:
// the errno of the call that failed), and counts it for the run's summary.
void reportUnwritable(std::string_view file, int error);

// Where a followed redirection leads: href, the reference the page's link
// carries (relative to the record's local file, or the absolute URL when the
// target has no local copy), and url, the target's URL shown in words.
struct RedirectPage {
    std::string href;
    std::string url;
    bool local = false;  // href leads to the target's local copy
    // No page: the URL's file is to be a copy of its target's (an image,
    // which a browser shows by its own name and no page can stand for).
    bool copyOfTarget = false;
};

// Marks record's URL visited under its NewFile and, when documents are
// stored, writes there a small HTML page that takes the browser on to the
// page's target (a link and a refresh). A page that leads off the mirror
// never replaces a file already there: that copy is worth more offline than
// a way to the network. False when the page could not be written (said).
bool saveRedirectPage(UrlRecord& record, const RedirectPage& page);

// Writes to, a file of the mirror, as a copy of the mirror's file from,
// with from's modification time; the copy is staged as every copy is. False
// when it could not be made (said, and counted as a file not written).
bool saveCopyOfFile(const std::string& from, const std::string& to);

// Makes ahead the file a save of record would write, while the server is
// still working on the request: only where the copy's directory is one the
// run has made or found (a save makes no directory before the answer says
// there is something to keep). saveDocument takes it when the copy goes into
// that directory; unused, it vanishes unseen.
void prepareCopy(const UrlRecord& record);

// The room a document's tags are read and rewritten in, kept from one tag
// to the next.
struct TagRoom {
    std::string text;
    TagRewrite rewrite;
};

// Reads the tag whose "<" was just read from record's body (the document
// being saved), hands its link to links, shows it on the screen log and
// writes the tag as rewriteTag gives it to copy (none: null). The number of
// bytes taken from the body.
std::size_t scanTag(UrlRecord& record, std::FILE* copy, LinkSink& links, TagRoom& room);

// Reads the text of the <style> element whose start tag was just read from
// record's body, up to and including its end tag (or a script's, for a
// "<style>" written in a script), into copy (none: null):
// each reference handed to links and rewritten, every other byte as it was.
// The number of bytes taken from the body.
std::size_t saveStyleText(UrlRecord& record, std::FILE* copy, LinkSink& links);

// Reads the imagemap file in record's body line by line and writes it to copy
// (none: null), each line as rewriteMapLine gives it in the `maptype` layout;
// an entry goes to the local map and the screen log as well. 0 at the end
// of the body. -1 at a line that shows the body to be an HTML page: reading
// stops there and what was written is no map.
int readMapFile(UrlRecord& record, std::FILE* copy, LinkSink& links);
