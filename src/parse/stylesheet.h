#pragma once
// A stylesheet on its way into the copy: its text fed piece by piece as it
// is read, each url() and @import handed to the link sink (an @import as a
// stylesheet, a url() as a requisite), and every other byte given back as it
// was, with each reference the sink took replaced by where it points. The
// text of a stylesheet document, of a <style> element and of a style
// attribute are read alike. It reads and writes no file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/css_references.h"
#include "parse/link_sink.h"
#include "url/url_record.h"

// A link reported, for the screen log.
struct ShownLink {
    int kind = 0;
    UrlText replacement;
};

// The link text of a reference (without its fragment) and its fragment.
struct SplitReference {
    std::string_view link;
    std::string_view fragment;  // from its "#", or empty
};
SplitReference splitFragment(std::string_view url);

// The sink's answer for one reference found in foundIn: the text the copy
// carries in its place (cssReplacement of where it points), or nothing when
// it stays as found (refused: what the page needs is fetched from where it
// is, as an image is). The link goes into shown.
std::optional<std::string> rewriteCssReference(const CssReference& reference, UrlRecord& foundIn, LinkSink& links,
                                               std::vector<ShownLink>& shown);

class StylesheetRewriter {
public:
    // References are relative to foundIn: the stylesheet's own record, or
    // the page that holds a <style> element.
    StylesheetRewriter(UrlRecord& foundIn, LinkSink& links) : foundIn_(foundIn), links_(links) {}

    // Reads the next piece and appends to out what of the text so far is
    // settled; a reference that may go on in the next piece is held back.
    void feed(std::string_view piece, std::string& out);
    // The text has ended: out gets the rest as it was.
    void finish(std::string& out);

    // The links reported since the last take, in order.
    std::vector<ShownLink> takeShown() { return std::move(shown_); }

private:
    UrlRecord& foundIn_;
    LinkSink& links_;
    CssReferenceFinder finder_;
    std::vector<CssReference> found_;
    std::vector<ShownLink> shown_;
    std::string held_;            // bytes fed from heldFrom_ on, not yet given back
    std::uint64_t heldFrom_ = 0;  // their offset in the whole text
};
