#pragma once
// The HTML tag scanner. Saving a document copies its body up to each "<";
// scanTag then reads the rest of that tag, finds the one link it may carry
// (an href, a frame or image source, a server-side include, a body
// background), hands it to the link sink and writes the tag to the local
// copy: pointing where the sink says, emptied of a refused link when
// `removerestricted` is on, a BASE tag turned into a comment, a form's
// action made absolute, anything else unchanged.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "parse/link_sink.h"
#include "url/url_record.h"

// The longest tag text read at once, its ">" included; a longer tag is cut
// there and its rest is ordinary text.
inline constexpr std::size_t kTagTextSize = 8192;

// Where findAttribute found a value, as offsets into the tag text.
struct AttributePositions {
    std::size_t valueStart = 0;  // right after the separator
    std::size_t linkStart = 0;   // first character of the value, after blanks and an opening '"'
    std::size_t linkEnd = 0;     // the value's first "#", or valueEnd
    std::size_t valueEnd = 0;    // first position after the value
    std::size_t restStart = 0;   // first position after the value that is neither blank nor '"'
};

// Looks in text (a tag without its "<") for tag (empty: any tag name; else
// the name, followed by whitespace) and then for attribute anywhere after
// the name, ignoring case, followed somewhere by separator. 1 and the five
// positions when found, 0 when not. An empty value written "attr=>" is
// repaired in text into attr=">" so that it reads as attr="".
int findAttribute(std::string& text, std::string_view tag, std::string_view attribute, char separator,
                  AttributePositions& at);

// Where findAttribute would find the separator in text, npos where it would
// return 0; text is only read.
std::size_t attributeSeparator(std::string_view text, std::string_view tag, std::string_view attribute,
                               char separator);

// False when no rule can match tag (a tag text as scanTag reads it), which
// scanTag then writes unchanged: most tags, cheaply told.
bool tagMayCarryLink(std::string_view tag);
// True when a rule of the scanner matches tag: what tagMayCarryLink tells
// ahead, asked of each rule in turn.
bool anyRuleMatches(std::string_view tag);

// Within ahead, text of a page being saved (the bytes after a "<" or at the
// start of a segment): the length of the text and tags that go to the copy
// as they are, up to and including the "<" of the first tag that may carry a
// link, or the "<" of a tag that does not end within ahead (it may run on
// past it), or all of ahead. A tag is as scanTag would read it: up to its
// ">", or cut at kTagTextSize - 1 bytes.
std::size_t unchangedStretch(std::string_view ahead);

// Reads the tag whose "<" was just read from record's body (the document
// being saved), hands its link to links and writes it to copy (none: null).
// The number of bytes taken from the body.
std::size_t scanTag(UrlRecord& record, std::FILE* copy, LinkSink& links);
