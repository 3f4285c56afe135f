#pragma once
// Server-side imagemaps. An anchor around an ISMAP image points at the
// server's imagemap program with the path of a map file behind it; the map
// file lists shapes, coordinates and URLs in the NCSA layout
// ("rect URL 0,0 10,10", "circle URL cx,cy ex,ey") or the CERN one
// ("rect (0,0) (10,10) URL", "circle (cx,cy) r URL"). The crawl finds the map
// file behind such an anchor, fetches it, follows every entry, and writes a
// copy whose URLs point into the mirror, in the layout `maptype` names. The
// lines are read from the body and written to the copy by the caller.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "parse/link_sink.h"
#include "url/url_record.h"

// Whether the anchor whose link document's scanner has just read encloses an
// image with ISMAP: looks ahead in document's body file, up to the anchor's
// "</a>", the next "<a href=...>" or the ISMAP image, whichever comes first,
// and puts the body file back where it was. False without a document or a
// body file.
bool anchorHasIsmap(UrlRecord* document);
// While one lives (the scan of one document), anchorHasIsmap may answer from
// what its last look read of the same body instead of reading it again.
class LookAheadScope {
public:
    LookAheadScope();
    ~LookAheadScope();
    LookAheadScope(const LookAheadScope&) = delete;
    LookAheadScope& operator=(const LookAheadScope&) = delete;
};

// What one line of an imagemap file is, and what the copy carries for it.
struct MapLine {
    enum class Kind {
        Copied,  // a comment, a blank line or one of fewer than two words: text is the line
        Entry,   // text is the line with its URL replaced, in the layout asked for
        Page,    // not a comment and holds a "<": the body is an HTML page (an error
                 // page sent with 200, typically), and what came before is no map
    };
    Kind kind;
    std::string text;
};

// One line of the map file map, without its line feed. An entry's URL is
// handed to links as a map entry found in map and replaced by what links
// answers; the line is then turned into the layout maptype names (1 NCSA,
// 2 CERN; any other leaves it as written). Only an entry is reported.
MapLine rewriteMapLine(std::string_view line, UrlRecord& map, LinkSink& links, int maptype);

// Words of a map line: maximal runs of characters that are not ASCII
// whitespace, numbered from 0. Callers never ask for a word that is not there.
std::size_t countWords(std::string_view line);
std::string getWord(std::size_t n, std::string_view line);
// Replaces word n by text; everything before and after it, whitespace
// included, stays as it was.
void replaceWord(std::size_t n, std::string& line, std::string_view text);
// A blank line, or one whose first character other than whitespace is "#".
bool isCommentLine(std::string_view line);
// A line whose word 1 begins with "(": the CERN layout.
bool isCernLine(std::string_view line);

// Convert one line in place between the layouts. "default" lines (any letter
// case) are left as they are in both, and so is a circle without the words
// or numbers its conversion needs. Lines are never cut, whatever they grow to.
void cernToNcsa(std::string& line);
void ncsaToCern(std::string& line);
