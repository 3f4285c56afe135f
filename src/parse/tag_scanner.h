#pragma once
// The HTML tag scanner. Saving a document copies its body up to each "<"
// and reads the rest of that tag; rewriteTag then finds the link the rule
// table gives the tag (an href, a frame, image, script or media source, a
// server-side include, a body background, an object's data), and the links
// of the attributes that any tag may carry beside it (srcset, data-src,
// data-srcset, a video's poster, a style attribute's url()s, a refresh's
// URL), hands each to the link sink and gives back the tag as the local copy
// is to carry it: pointing where the sink says, emptied of a refused link
// when `removerestricted` is on, a BASE tag turned into a comment, a form's
// action made absolute, anything else unchanged. A value's character
// references are decoded before its link is reported, and a value written
// anew is encoded again. It reads and writes no file: the reading of the
// body and the writing of the copy are its caller's.

#include <cstddef>
#include <string>
#include <string_view>

#include <vector>

#include "parse/link_sink.h"
#include "parse/stylesheet.h"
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

// False when no rule can match tag (a tag text as it is read), which
// rewriteTag then gives back unchanged: most tags, cheaply told.
bool tagMayCarryLink(std::string_view tag);
// True when a rule of the scanner's table finds its attribute in tag: what
// tagMayCarryLink, written by hand for speed, must never deny.
bool tagMatchesARule(std::string_view tag);

// Within ahead, text of a page being saved (the bytes after a "<" or at the
// start of a segment): the length of the text and tags that go to the copy
// as they are, up to and including the "<" of the first tag that may carry a
// link, or the "<" of a tag that does not end within ahead (it may run on
// past it), or all of ahead. A tag is as it is read for rewriteTag: up to
// its ">", or cut at kTagTextSize - 1 bytes.
std::size_t unchangedStretch(std::string_view ahead);

// What rewriteTag made of one tag. The caller keeps one from tag to tag,
// so that its room serves every tag of a document.
struct TagRewrite {
    std::string text;     // what the copy carries in the tag's place, after its "<"
    int linkKind = 0;     // the kind of the rule's link handed to the sink; 0 when none was
    UrlText replacement;  // and what the sink answered for it, for the screen log
    std::vector<ShownLink> more;  // the links of the other attributes, in order
    // The tag opens a <style> element: its text, up to "</style", is a
    // stylesheet for the reader to read.
    bool styleText = false;
    // The tag as it is being rewritten: held here, by the caller, so that its
    // room serves tag after tag instead of being made for each.
    std::string work;
};

// True when tag, a tag text as read, is cut at its limit short of its ">"
// and is one that rewriteTag rewrites: the copy then gets the tag closed
// where its rewriting ends, and the reader is to drop the rest of the tag
// in the body, up to and including its ">". It drops it before calling
// rewriteTag: the sink may look ahead in the body from where the tag ends.
bool restOfTagIsDropped(std::string_view tag);

// tag: a tag text as read from document's body after its "<" (up to and
// including its ">", cut at kTagTextSize - 1 bytes, or to the end of the
// body). Hands the link it carries to links as found in document (a form's
// action to links.formAction) and puts into rewrite what the copy is to
// carry in its place; a refused link is removed when removeRefused is set.
// A tag that no rule takes comes back unchanged, and nothing is reported.
void rewriteTag(std::string_view tag, UrlRecord& document, LinkSink& links, bool removeRefused,
                TagRewrite& rewrite);
