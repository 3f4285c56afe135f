#pragma once
// The references of a stylesheet: every url(...) and @import, found in
// stylesheet text read piece by piece as the saver reads a body. A reference
// comes with its byte range in the whole text, so that the copy can carry
// every other byte as it was and the rewritten reference in its place. The
// finder reads CSS as a browser tokenizes it: comments and strings are no
// references, escapes are decoded, and a url() the browser would drop is not
// reported. It reads and writes no file.
//
// A saver's loop, with `held` the bytes fed and not yet written, from `from`:
//
//     finder.feed(piece, found);  // held += piece
//     for (const CssReference& ref : found) {
//         write held[from .. ref.start); write cssReplacement(ref, answer);
//         from = ref.end;
//     }
//     write held[from .. finder.holdFrom()); keep the rest; from = finder.holdFrom();
//
// and after the last piece, finder.finish() and the rest of held as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A reference longer than this (from its "url(" or opening quote to its end)
// is not reported, so that the bytes a caller holds for one stay bounded.
inline constexpr std::size_t kCssReferenceLimit = 64 * 1024;

struct CssReference {
    // [start, end) in the whole text fed: "url(" to ")" for url(), the quoted
    // string with its quotes for @import "...".
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // The text a browser resolves: escapes decoded, a NUL read as U+FFFD,
    // without the blanks around it; never empty, a fragment alone or data:.
    std::string url;
    bool import = false;    // @import: the reference is a stylesheet
    bool function = false;  // written url(...); else a bare string
};

class CssReferenceFinder {
public:
    explicit CssReferenceFinder(std::size_t limit = kCssReferenceLimit) : limit_(limit) {}

    // Reads the next piece of the text and appends to found, in order, every
    // reference that ends within it. found is cleared first.
    void feed(std::string_view piece, std::vector<CssReference>& found);
    // The text has ended: a reference still open (an unclosed url() or
    // string) is dropped.
    void finish();

    // The offset in the whole text from which the bytes fed may still belong
    // to a reference not yet reported; the bytes before it can go to the
    // copy. At most limit bytes behind what was fed.
    std::uint64_t holdFrom() const { return open_ && !tooLong_ ? start_ : offset_; }
    // Bytes fed so far.
    std::uint64_t fed() const { return offset_; }

private:
    enum class State : std::uint8_t;
    struct Escape {
        std::uint32_t value = 0;
        int digits = 0;
        bool decode = false;  // into url_, or only skipped
        bool afterCr = false;  // the blank after the digits was a CR: an LF may follow
    };

    // One byte in state_; false when it was not consumed and is read again
    // in the state it left.
    bool step(char c, std::vector<CssReference>& found);
    bool stepOutside(char c);
    bool stepBackslash(char c);
    bool stepAtKeyword(char c);
    bool stepAfterImport(char c);
    bool stepComment(char c);
    bool stepUrlName(char c);
    bool stepUrlLead(char c);
    bool stepUnquoted(char c, std::vector<CssReference>& found);
    bool stepString(char c, std::vector<CssReference>& found);
    bool stepEscape(char c);
    std::size_t skipOutside(std::string_view piece, std::size_t at);
    void open(bool function, bool import);
    void append(char c);
    void report(std::vector<CssReference>& found);
    void beginEscape(bool decode, State next);
    void checkLength();

    std::size_t limit_;
    State state_{};
    State afterComment_{};  // where a comment returns to
    State afterEscape_{};   // where an escape returns to
    std::uint64_t offset_ = 0;  // of the byte being read
    bool lastIdent_ = false;    // the byte before continues a name: "xurl(" is no url()
    bool inNamespace_ = false;  // in an @namespace rule, whose url() names no resource
    // The reference being read.
    bool open_ = false;
    bool tooLong_ = false;
    bool import_ = false;
    bool function_ = false;
    char quote_ = 0;
    int matched_ = 0;  // letters of "url(" or of an at-rule's name read
    std::uint64_t start_ = 0;
    std::string url_;
    std::string atName_;
    Escape escape_;
};

// Every reference of a whole text: a stylesheet, or a <style> element's text.
std::vector<CssReference> findCssReferences(std::string_view text, std::size_t limit = kCssReferenceLimit);

// Every reference of a style="..." attribute's value as the page holds it:
// its character references are decoded before it is read as CSS, and each
// range is one of value's own bytes.
std::vector<CssReference> findStyleAttributeReferences(std::string_view value);

// What the copy carries in a reference's place to point at url: url("...")
// for a url(), "..." for a bare string, the text escaped so that it reads
// back as url. In a style attribute it is then written with
// encodeAttributeValue.
std::string cssReplacement(const CssReference& reference, std::string_view url);

// The length of a <style> element's text at the start of ahead, up to its
// "</style" (in any letter case); npos when ahead holds no end.
std::size_t styleTextLength(std::string_view ahead);
