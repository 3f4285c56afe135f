#pragma once
// Whether a URL's local copy is good enough or must be fetched, the time
// stamp of an existing copy for a conditional request, and the extension
// that a content type gives a local name.

#include <ctime>
#include <string_view>

#include "url/url_record.h"

// What checkLocalCopy finds.
enum LocalCopyVerdict : int {
    kCopyNeedsNoFetch = 0,
    kCopyMustBeFetched = -1,
};

// kCopyNeedsNoFetch when no fetch is needed, kCopyMustBeFetched when the
// record must be fetched. A copy counts as existing only under a known
// non-HTML name while documents are stored (HTML and unknown types are
// fetched again, their links must be followed): fileoverwrite 0 keeps it; 1 and 2 fetch it with OldTime set to
// its time stamp (OldTime is 0 in every other case). A URL processed in this
// run needs no fetch, nor does the "/"-less twin of a processed directory,
// whose NewFile then becomes the directory's index file. Nor does a
// directory's page whose other URL ("d/" beside "d/" and the index name)
// was saved whole from a good answer under the record's own NewFile: that
// file is its copy already.
LocalCopyVerdict checkLocalCopy(UrlRecord& record);

// Notes that record, saved as url, came from a good answer (2xx, or a 304
// whose copy stands) and was read whole: when url is one of a directory's
// two URLs, its file then stands for the other one too (checkLocalCopy).
// Nothing is noted for any other URL.
void noteWholeCopy(const UrlRecord& record, std::string_view url);
// Forgets every copy noteWholeCopy noted.
void forgetWholeCopies();

// The VisitedTable code for record, about to be saved under its NewFile as
// url: 1, or a code that also tells that the names are those formed for url
// (see recallSavedNames) while the naming epoch stands.
int visitedCode(const UrlRecord& record, std::string_view url);
// Gives record, whose URL is url and whose names are not formed yet, the
// names of url's copy saved in this run, when those are the names formed for
// url: what formLocalNames would give it. False (nothing done) otherwise.
bool recallSavedNames(UrlRecord& record, std::string_view url);

// The modification time of the file at path: the document's Last-modified
// time that saving stamped it with, so that broken down as GMT (gmtime) it
// is the date the server sent. 0 when there is no such file.
std::time_t localFileTime(std::string_view path);

// Gives NewFile and NewPath the canonical extension of the record's content
// type (compared up to its first ";") when the name carries another type's,
// or none; an index name loses its own extension first. 1 when Content is
// empty (nothing done), else 0.
int applyContentType(UrlRecord& record);
