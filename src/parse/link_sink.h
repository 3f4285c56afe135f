#pragma once
// What the readers of fetched text (the tag scanner, the imagemap reader)
// hand each link they find to. The reader knows the text; what the link
// becomes (followed, refused, its local reference) is for the sink its
// caller passes, which for a crawl is link dispatch. The reader writes what
// the sink answers into the copy.

#include <optional>
#include <string>
#include <string_view>

#include "url/services.h"
#include "url/url_record.h"

// Link kinds, as the readers report them and the screen log numbers them.
inline constexpr int kLinkHypertext = 1;  // a link, a starting URL, a redirection, an added URL
inline constexpr int kLinkImage = 2;      // an inline image
inline constexpr int kLinkMap = 3;        // a server-side imagemap file (set by dispatch)
inline constexpr int kLinkMapEntry = 5;   // an entry of an imagemap file
inline constexpr int kLinkOther = 6;      // handled exactly like kLinkHypertext
// What a page needs to look right: a stylesheet, a script, an icon, a font,
// a video. Fetched as an image is, right after its page, whatever host or
// path it is on.
inline constexpr int kLinkRequisite = 7;
// A requisite that is a stylesheet (<link rel=stylesheet>, @import): its body
// is read for its references even when nothing is stored.
inline constexpr int kLinkStylesheet = 8;

inline constexpr bool isRequisiteKind(int kind) { return kind == kLinkRequisite || kind == kLinkStylesheet; }

// What became of a link: the copy writes a taken link's replacement; a
// refused one it may remove (`removerestricted`) or keep as found.
enum class LinkOutcome { Taken, Refused };

class LinkSink {
public:
    // The link text of the given kind, found in foundIn (its referrer and
    // base). replacement, empty on the call, receives the reference the copy
    // is to carry in the link's place.
    virtual LinkOutcome link(std::string_view text, int kind, UrlRecord& foundIn, UrlText& replacement) = 0;
    // The absolute form of a form's action text found in document, written
    // in its place; nothing when none can be made (the tag then stays as found).
    virtual std::optional<std::string> formAction(std::string_view text, UrlRecord& document) = 0;

protected:
    ~LinkSink() = default;
};
