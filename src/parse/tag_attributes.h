#pragma once
// The attributes of a tag that carry links beside the one the tag scanner's
// rule table gives it: srcset and data-srcset (every candidate an image),
// data-src and a video's poster (images), a style attribute's url()s (what
// the page needs) and a refresh's URL (a document). Each value is read as a
// browser reads it, quoted with either quote or not, its character
// references decoded; each link goes to the sink, and a value with a link
// the sink took comes back written anew, encoded again. And the kind of a
// <link>'s href, which its rel says. It reads and writes no file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "parse/link_sink.h"
#include "parse/stylesheet.h"
#include "url/url_record.h"

// An attribute's value written anew: [start, end) of the tag replaced by text.
struct AttributeEdit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// The kind of a <link>'s href in tag (a tag text without its "<"): what the
// page needs to look right when its rel names a stylesheet (kLinkStylesheet),
// an icon, a preload or a manifest (kLinkRequisite); else a document.
int linkRelKind(std::string_view tag);

// False when none of the other attributes can stand in tag, told without
// reading its attributes: no "sty", "srcset" or "data-src" in it, and it is
// no video or meta tag. True for every tag hasOtherLink takes.
bool mayHaveOtherLinks(std::string_view tag);
// True when tag (no comment) has an attribute that otherLinkEdits reads.
bool hasOtherLink(std::string_view tag);

// Hands the links of tag's other attributes to links as found in record, in
// the order of the tag, each shown link appended to shown, and appends to
// edits, in that order, the values written anew; an attribute whose value
// lies in [from, to) (the value the rule's link took) is left alone. A
// refused image is emptied when removeRefused is set; anything else refused
// stays as found (a refresh's page: where the sink says).
void otherLinkEdits(std::string_view tag, std::size_t from, std::size_t to, UrlRecord& record, LinkSink& links,
                    bool removeRefused, std::vector<ShownLink>& shown, std::vector<AttributeEdit>& edits);

// True when link's scheme is one the crawl does not follow (javascript:,
// mailto:, tel:).
bool hasUnfollowedScheme(std::string_view link);
