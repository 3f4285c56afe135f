#include "parse/tag_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/character_references.h"
#include "parse/tag_attributes.h"
#include "platform/ascii.h"
#include "url/services.h"

namespace {

// Href: a link, or in a <link> what its rel says: what the page needs to
// look right or a document it names (canonical, alternate, next). Source:
// an image, or what the tag's name says (a script, a media source, an
// iframe's document).
enum class Treatment { Base, Form, Link, Href, Source };

struct Rule {
    std::string_view tag;  // empty: any tag
    std::string_view attribute;
    Treatment treatment;
    int kind;  // link kind, for Treatment::Link
};

// Tried in this order; the first rule whose attribute is found decides, so
// one tag yields at most one link. Every rule's separator is "=", which lets
// a tag without "=" skip them all.
constexpr char kSeparator = '=';
constexpr Rule kRules[] = {
    {"base", "href", Treatment::Base, 0},
    {"form", "action", Treatment::Form, 0},
    {"", "href", Treatment::Href, kLinkHypertext},
    {"frame", "src", Treatment::Link, kLinkHypertext},
    {"!--", "#include", Treatment::Link, kLinkHypertext},
    {"", "src", Treatment::Source, kLinkImage},
    {"body", "background", Treatment::Link, kLinkImage},
    {"object", "data", Treatment::Link, kLinkRequisite},
};

// The kind of a source by the name of its tag: an iframe shows a
// document, scripts and media are what the page needs; anything else is an
// image (an img, an input of type image).
struct SourceKind {
    std::string_view tag;
    int kind;
};
constexpr SourceKind kSourceKinds[] = {
    {"iframe", kLinkHypertext}, {"script", kLinkRequisite}, {"source", kLinkRequisite}, {"video", kLinkRequisite},
    {"audio", kLinkRequisite},  {"track", kLinkRequisite},  {"embed", kLinkRequisite},
};

// The bytes a name of an attribute is made of.
constexpr bool isNameByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u | 0x20u) - 'a' < 26u || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True when the rules' search for an attribute name, which ignores word
// boundaries ("lowsrc" holds "src"), found it at in text inside a name that
// has rules of its own (srcset, data-src, data-srcset) or in a data-
// attribute when it looked for "data".
bool insideAnotherName(std::string_view text, std::size_t at, std::size_t length)
{
    // Those names go on with "set" or "-" after, or have a "-" before.
    const char after = at + length < text.size() ? text[at + length] : '\0';
    if ((after | 0x20) != 's' && after != '-' && (at == 0 || text[at - 1] != '-')) return false;
    std::size_t start = at;
    while (start > 0 && isNameByte(text[start - 1])) --start;
    std::size_t end = at + length;
    if (end < text.size() && text[end] == '-' && equalsIgnoringCase(text.substr(at, length), "data")) return true;
    while (end < text.size() && isNameByte(text[end])) ++end;
    const std::string_view word = text.substr(start, end - start);
    return equalsIgnoringCase(word, "srcset") || equalsIgnoringCase(word, "data-src") ||
           equalsIgnoringCase(word, "data-srcset");
}

// Folds ASCII letter case (and only confuses bytes that are no letters).
constexpr unsigned folded(char c) { return static_cast<unsigned char>(c) | 0x20u; }

// The first position at or after from where needle occurs in text, ignoring
// case and word boundaries ("lowsrc" holds "src"); npos when it does not.
std::size_t findIgnoringCase(std::string_view text, std::size_t from, std::string_view needle)
{
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < needle.size()) return std::string_view::npos;
    // Bytes that folding confuses are only candidates; the full comparison
    // settles them.
    const unsigned first = folded(needle.front());
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = from; i <= last; ++i) {
        if (folded(text[i]) == first &&
            equalsIgnoringCase(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

}  // namespace

// The letters tagMayCarryLink looks around, in either case.
constexpr auto kRorY = [] {
    std::array<bool, 256> letters{};
    for (const unsigned char c : {'r', 'R', 'y', 'Y'}) letters[c] = true;
    return letters;
}();

// The start tag of a <style> element, whose text is a stylesheet.
bool isStyleStart(std::string_view tag)
{
    return tag.size() > 5 && startsWithIgnoringCase(tag, "style") &&
           (isAsciiWhite(tag[5]) || tag[5] == '>' || tag[5] == '/');
}

// The rules for any tag and those named base, frame and the sources need
// "href" or "src" (so do srcset and data-src); a style attribute needs
// "style"; the others name form, "!--", body, meta, object or video; all
// need "=", but for a <style> element. Most tags (table cells, paragraphs,
// closing tags) fail here at the cost of one pass; trying every rule on
// every tag instead costs 4 % of a mirror's CPU time. A test checks that no
// tag a rule matches is refused here.
bool tagMayCarryLink(std::string_view tag)
{
    if (isStyleStart(tag)) return true;
    if (tag.find(kSeparator) == std::string_view::npos) return false;
    if (startsWithIgnoringCase(tag, "form") || tag.starts_with("!--") || startsWithIgnoringCase(tag, "body") ||
        startsWithIgnoringCase(tag, "object") || startsWithIgnoringCase(tag, "video"))
        return true;
    // A meta tag's link is a refresh's.
    if (startsWithIgnoringCase(tag, "meta") && findIgnoringCase(tag, 4, "refresh") != std::string_view::npos)
        return true;
    // Both words have an "r" second, "style" a "y" third: look for those,
    // then around them.
    for (std::size_t i = 1; i + 1 < tag.size(); ++i) {
        const unsigned here = folded(tag[i]);
        if (!kRorY[static_cast<unsigned char>(tag[i])]) continue;
        const unsigned before = folded(tag[i - 1]);
        const unsigned after = folded(tag[i + 1]);
        if (here == 'y') {
            if (before == 't' && after == 'l' && i >= 2 && folded(tag[i - 2]) == 's') return true;
            continue;
        }
        if (before == 's' && after == 'c') return true;
        if (before == 'h' && after == 'e' && i + 2 < tag.size() && folded(tag[i + 2]) == 'f') return true;
    }
    return false;
}

namespace {

// The bytes the stretch of unchanged text turns on, found 64 at a time: one
// bit per byte of a block for each kind.
struct BlockMasks {
    std::uint64_t open = 0;    // "<"
    std::uint64_t close = 0;   // ">"
    std::uint64_t equals = 0;  // "="
    // "r" or "R", the second letter of both "src" and "href", and "y" or
    // "Y", the third of "style": one mask for both, which the filter tells apart.
    std::uint64_t ry = 0;
};

constexpr std::size_t kBlock = 64;

BlockMasks classifyBlock(const char* bytes)
{
    BlockMasks m;
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('<');
    const __m128i close = _mm_set1_epi8('>');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i r = _mm_set1_epi8('r');
    const __m128i y = _mm_set1_epi8('y');
    const __m128i fold = _mm_set1_epi8(0x20);
    for (std::size_t k = 0; k < kBlock / 16; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
        const auto bits = [&](__m128i matches) {
            return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(matches))) << (16 * k);
        };
        m.open |= bits(_mm_cmpeq_epi8(v, open));
        m.close |= bits(_mm_cmpeq_epi8(v, close));
        m.equals |= bits(_mm_cmpeq_epi8(v, equals));
        const __m128i lower = _mm_or_si128(v, fold);
        m.ry |= bits(_mm_or_si128(_mm_cmpeq_epi8(lower, r), _mm_cmpeq_epi8(lower, y)));
    }
#else
    for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = bytes[i];
        if (c == '<') m.open |= bit;
        if (c == '>') m.close |= bit;
        if (c == '=') m.equals |= bit;
        if (folded(c) == 'r' || folded(c) == 'y') m.ry |= bit;
    }
#endif
    return m;
}

// The masks of the block of text that starts at start; a last, short block
// is padded with NUL bytes, which are none of the bytes looked for.
BlockMasks blockAt(std::string_view text, std::size_t start)
{
    if (text.size() - start >= kBlock) return classifyBlock(text.data() + start);
    char tail[kBlock] = {};
    std::memcpy(tail, text.data() + start, text.size() - start);
    return classifyBlock(tail);
}

// tagMayCarryLink wants an "=", and a name that begins a rule of its own or
// the "r" of "src" or "href" or the "y" of "style" (or a <style> element):
// without them it is false, so most tags are told without a look at their
// bytes.
bool mayCarryLink(std::uint64_t equals, std::uint64_t ry, std::string_view tag)
{
    const unsigned first = folded(tag.front());
    if (equals == 0) return first == 's' && isStyleStart(tag);
    return (ry != 0 || first == 'f' || first == 'b' || first == 'm' || first == 'o' || first == 'v' ||
            tag.front() == '!') &&
           tagMayCarryLink(tag);
}

// The bits of a 64-bit mask above its lowest set bit.
constexpr std::uint64_t above(std::uint64_t bits) { return ~(bits ^ (bits - 1)); }

}  // namespace

std::size_t unchangedStretch(std::string_view ahead)
{
    // Block by block, the "<" and ">" in order; each tag ends at its ">" or
    // at its limit, and a tag that may carry a link ends the stretch. Past
    // the end of the text the masks hold no bits.
    constexpr std::size_t kNone = std::string_view::npos;
    const std::size_t size = ahead.size();
    std::size_t start = kNone;  // the open tag's text; kNone between tags
    std::uint64_t equals = 0;   // the open tag's "=" so far
    std::uint64_t ry = 0;       // and its "r" and "y"
    for (std::size_t base = 0; base < size; base += kBlock) {
        const BlockMasks m = blockAt(ahead, base);
        std::uint64_t from = ~std::uint64_t{0};  // this block's bits not yet scanned
        for (;;) {
            if (start == kNone) {
                const std::uint64_t opens = m.open & from;
                if (opens == 0) break;
                start = base + static_cast<std::size_t>(std::countr_zero(opens)) + 1;
                from = above(opens);
                equals = 0;
                ry = 0;
                continue;
            }
            std::uint64_t within = from;
            const std::size_t limit = start + (kTagTextSize - 1);
            const bool limitHere = limit < base + kBlock;
            if (limitHere) within &= (std::uint64_t{1} << (limit - base)) - 1;
            const std::uint64_t closes = m.close & within;
            if (closes != 0) within &= ~above(closes);  // up to and including the ">"
            equals |= m.equals & within;
            ry |= m.ry & within;
            std::size_t end = 0;
            if (closes != 0) {
                end = base + static_cast<std::size_t>(std::countr_zero(closes)) + 1;
                from = above(closes);
            } else if (limitHere && limit <= size) {
                end = limit;
                from = ~std::uint64_t{0} << (limit - base);
            } else {
                break;
            }
            if (mayCarryLink(equals, ry, ahead.substr(start, end - start))) return start;
            start = kNone;
        }
    }
    // A tag still open goes on past the text: it is for scanTag to read.
    return start == kNone ? size : start;
}

namespace {


// True when the tag text stopped at its limit short of its ">": the tag
// runs on in the body.
bool wasCut(std::string_view tag) { return tag.size() >= kTagTextSize - 1 && !tag.ends_with('>'); }

// Puts together the text the local copy is to carry.
class CopyWriter {
public:
    explicit CopyWriter(std::string& text) : text_(text) {}
    CopyWriter& operator<<(std::string_view text)
    {
        text_.append(text);
        return *this;
    }

private:
    std::string& text_;
};

std::string_view part(const std::string& tag, std::size_t from, std::size_t to)
{
    return std::string_view(tag).substr(from, to - from);
}

// The tag with its value replaced by value, quoted, the fragment as found
// after it: text before the value, '"', value, fragment, '"', a blank unless
// the rest begins with ">", the rest.
void writeWithValue(CopyWriter& out, const std::string& tag, const AttributePositions& at, std::string_view value,
                    bool keepFragment = true)
{
    out << part(tag, 0, at.valueStart) << "\"" << value;
    if (keepFragment) out << part(tag, at.linkEnd, at.valueEnd);
    out << "\"";
    if (at.restStart >= tag.size() || tag[at.restStart] != '>') out << " ";
    out << std::string_view(tag).substr(at.restStart);
}

bool isComment(std::string_view tag) { return tag.starts_with("!--"); }


// The link a value found by a rule carries: its character references
// decoded, without its fragment; and the positions with linkEnd where the
// fragment begins as the tag holds it (an "&#38;" is no fragment).
// Most values hold no reference, and are read where they stand; a decoded
// one is kept in the caller's storage.
struct FoundLink {
    std::string_view text;
    AttributePositions at;
};

FoundLink foundLink(const std::string& tag, const AttributePositions& at, std::string& storage)
{
    const std::string_view raw = part(tag, at.linkStart, at.valueEnd);
    if (raw.find('&') == std::string_view::npos) return {part(tag, at.linkStart, at.linkEnd), at};
    std::vector<std::size_t> origin;
    storage = decodeAttributeValue(raw, origin);
    FoundLink found{storage, at};
    const std::size_t hash = storage.find('#');
    found.at.linkEnd = hash == std::string::npos ? at.valueEnd : at.linkStart + origin[hash];
    if (hash != std::string::npos) found.text = found.text.substr(0, hash);
    return found;
}

// The tag with its value replaced by text written as a value ("&" as
// "&amp;"); most replacements hold nothing to encode.
void writeWithEncodedValue(CopyWriter& out, const std::string& tag, const AttributePositions& at,
                           std::string_view text)
{
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == '&' || c == '<' || c == '>' || c == '"';
    });
    if (plain) {
        writeWithValue(out, tag, at, text);
        return;
    }
    writeWithValue(out, tag, at, encodeAttributeValue(text));
}

void writeForm(UrlRecord& document, LinkSink& links, CopyWriter& out, const std::string& tag,
               const AttributePositions& found)
{
    std::string storage;
    const FoundLink link = foundLink(tag, found, storage);
    // A script or mail action has no absolute form worth writing: made into
    // one it would point at nothing ("javascript://host:80/dir/submit()").
    if (hasUnfollowedScheme(link.text)) {
        out << tag;
        return;
    }
    // An empty action submits to the document itself.
    const std::optional<std::string> url = link.text.empty()
                                               ? std::optional<std::string>(composeUrl(document).str())
                                               : links.formAction(link.text, document);
    if (!url) {
        out << tag;
        return;
    }
    writeWithEncodedValue(out, tag, link.at, *url);
}

// A link that keeps its place when it is refused, as an image does: what a
// page shows or needs is then fetched from where it is.
bool keptWhenRefused(int kind) { return kind == kLinkImage || isRequisiteKind(kind); }

// Whether tag is an anchor, "a" followed by its attributes or its end.
bool isAnchor(std::string_view tag)
{
    return !tag.empty() && (tag[0] == 'a' || tag[0] == 'A') &&
           (tag.size() == 1 || isAsciiWhite(tag[1]) || tag[1] == '>' || tag[1] == '/');
}

// The tag without the attribute whose value at holds, and the blanks before
// it: "a class=x href=y id=z>" is written "a class=x id=z>".
void writeWithoutAttribute(CopyWriter& out, const std::string& tag, const AttributePositions& at)
{
    std::size_t kept = at.valueStart > 0 ? at.valueStart - 1 : 0;  // at the separator
    while (kept > 0 && isAsciiWhite(tag[kept - 1])) --kept;
    while (kept > 0 && !isAsciiWhite(tag[kept - 1])) --kept;      // the attribute's name
    while (kept > 0 && isAsciiWhite(tag[kept - 1])) --kept;
    out << part(tag, 0, kept);
    const std::string_view rest = std::string_view(tag).substr(std::min(at.restStart, tag.size()));
    if (!rest.empty() && rest[0] != '>' && rest[0] != '/') out << " ";
    out << rest;
}

// A refused link as the copy shows it with removerestricted on; whole is
// false for a tag cut short, whose end was never read.
void writeRemoved(CopyWriter& out, const std::string& tag, const AttributePositions& at, bool whole = true)
{
    if (isAnchor(tag)) {
        // The anchor loses its link and keeps the rest (its class, its
        // name): the text it marked stays, drawn as the page draws it.
        if (whole) {
            writeWithoutAttribute(out, tag, at);
        } else {
            out << "a>";
        }
    } else {
        // The value emptied, the rest kept: an image keeps its other
        // attributes, a comment its closing "-->". Any other tag stays the
        // tag it is: a <link> or <area> made "<a>" would be an anchor that
        // the browser opens in the page's body and that wraps the rest of it.
        writeWithValue(out, tag, at, "", false);
    }
}

void writeLink(UrlRecord& record, LinkSink& links, TagRewrite& rewrite, const std::string& tag,
               const AttributePositions& found, int kind, bool linkCut, bool removeRefused)
{
    CopyWriter out(rewrite.text);
    // A link that runs on past the tag buffer is not all there: what was
    // read of it would name another URL, and no form of it can be written
    // whole. It is refused unread and removed, whatever removerestricted says.
    if (linkCut) {
        writeRemoved(out, tag, found, false);
        return;
    }
    std::string storage;
    const FoundLink link = foundLink(tag, found, storage);
    UrlText replacement;
    // The link is found in the record being scanned, which is its referrer
    // and base: the current document, or an image or map file whose body
    // turned out to be HTML.
    const LinkOutcome outcome = links.link(link.text, kind, record, replacement);
    rewrite.linkKind = kind;
    rewrite.replacement = replacement;

    if (outcome == LinkOutcome::Refused && removeRefused) {
        writeRemoved(out, tag, link.at);
        return;
    }

    // A refused image stays as found, byte for byte. So does a link the
    // crawl does not follow, which has no absolute form that would work, and
    // one too long for the replacement to carry whole.
    if (outcome == LinkOutcome::Refused &&
        (keptWhenRefused(kind) || hasUnfollowedScheme(link.text) || link.text.size() > UrlText::capacity)) {
        writeWithValue(out, tag, link.at, part(tag, link.at.linkStart, link.at.linkEnd));
        return;
    }
    writeWithEncodedValue(out, tag, link.at, replacement);
}

}  // namespace

namespace {

// The bytes that end a value: whitespace, '"' and '>'. Every link's value is
// read to its end; a table look per byte takes about half the instructions
// of the comparisons (~300 fewer per link).
constexpr auto kEndsValue = [] {
    std::array<bool, 256> ends{};
    for (int c = 0; c < 256; ++c) ends[static_cast<std::size_t>(c)] = isAsciiWhite(static_cast<char>(c));
    ends['"'] = true;
    ends['>'] = true;
    return ends;
}();

}  // namespace

namespace {

// True when the tag text is of the tag named (ignoring case), which a blank
// ends; every tag is of the tag named "".
bool isTagNamed(std::string_view text, std::string_view tag)
{
    return tag.empty() ||
           (text.size() > tag.size() && startsWithIgnoringCase(text, tag) && isAsciiWhite(text[tag.size()]));
}

}  // namespace

std::size_t attributeSeparator(std::string_view text, std::string_view tag, std::string_view attribute,
                               char separator)
{
    constexpr std::size_t kNone = std::string_view::npos;
    const std::size_t size = text.size();
    std::size_t i = 0;
    if (!isTagNamed(text, tag)) return kNone;
    if (tag.empty()) {
        while (i < size && !isAsciiWhite(text[i])) ++i;
        if (i == size) return kNone;
    } else {
        i = tag.size();
    }

    std::size_t found = findIgnoringCase(text, i, attribute);
    const bool mayBeInside = attribute == "src" || attribute == "data";
    while (found != kNone && mayBeInside && insideAnotherName(text, found, attribute.size()))
        found = findIgnoringCase(text, found + 1, attribute);
    if (found == kNone) return kNone;
    return text.find(separator, found + attribute.size());
}

int findAttribute(std::string& text, std::string_view tag, std::string_view attribute, char separator,
                  AttributePositions& at)
{
    at = AttributePositions{};
    const std::size_t size = text.size();
    const std::size_t separatorAt = attributeSeparator(text, tag, attribute, separator);
    if (separatorAt == std::string::npos) return 0;
    at.valueStart = separatorAt + 1;

    std::size_t p = at.valueStart;
    while (p < size && isAsciiWhite(text[p])) ++p;
    if (p < size && text[p] == '"') ++p;
    while (p < size && isAsciiWhite(text[p])) ++p;
    at.linkStart = p;

    // The first character always belongs to the value; a single quote is an
    // ordinary character and a quoted value still ends at a blank.
    std::size_t end = std::min(p + 1, size);
    while (end < size && !kEndsValue[static_cast<unsigned char>(text[end])]) ++end;
    at.valueEnd = end;

    // "href=>" has an empty value, not the value ">": make it href=">.
    if (at.linkStart < size && text[at.linkStart] == '>' &&
        (at.linkStart + 1 == size || isAsciiWhite(text[at.linkStart + 1]))) {
        text[at.linkStart] = '"';
        if (at.linkStart + 1 == size) text.push_back('>');
        else text[at.linkStart + 1] = '>';
    }
    if (at.valueEnd == at.linkStart + 1 && text[at.linkStart] == '"') ++at.linkStart;

    std::size_t rest = at.valueEnd;
    while (rest < text.size() && (isAsciiWhite(text[rest]) || text[rest] == '"')) ++rest;
    at.restStart = rest;

    const std::size_t hash = std::string_view(text).substr(0, at.valueEnd).find('#', at.linkStart);
    at.linkEnd = hash == std::string_view::npos ? at.valueEnd : hash;
    return 1;
}

namespace {

// Puts the edits (in the order of the tag, none overlapping) into tag from
// its end, and moves the rule's positions, which lie after or before each.
void applyEdits(std::string& tag, const std::vector<AttributeEdit>& edits, AttributePositions& at)
{
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        tag.replace(edit->start, edit->end - edit->start, edit->text);
        if (edit->end > at.valueStart) continue;
        const std::size_t grown = edit->text.size();
        const std::size_t shrunk = edit->end - edit->start;
        for (std::size_t* p : {&at.valueStart, &at.linkStart, &at.linkEnd, &at.valueEnd, &at.restStart})
            *p = *p + grown - shrunk;
    }
}

// The kind of the link a rule of the Href or Source treatment found in tag.
int kindOf(const Rule& rule, std::string_view tag)
{
    // The name a rule for any tag reads: up to the first blank.
    std::size_t length = 0;
    while (length < tag.size() && !isAsciiWhite(tag[length])) ++length;
    const std::string_view name = tag.substr(0, length);
    if (rule.treatment == Treatment::Href) return equalsIgnoringCase(name, "link") ? linkRelKind(tag) : rule.kind;
    // Every such name has 5 or 6 letters; "img" and "input" are told at once.
    if (length != 5 && length != 6) return rule.kind;
    for (const SourceKind& source : kSourceKinds)
        if (equalsIgnoringCase(name, source.tag)) return source.kind;
    return rule.kind;
}

// The rule that takes tag, and its positions; null when none does.
const Rule* ruleFor(std::string& tag, AttributePositions& at)
{
    for (const Rule& candidate : kRules) {
        // Most rules name another tag, which a look at the name tells.
        if (!isTagNamed(tag, candidate.tag)) continue;
        if (findAttribute(tag, candidate.tag, candidate.attribute, kSeparator, at)) return &candidate;
    }
    return nullptr;
}

bool ruleMatches(std::string_view tag)
{
    return std::any_of(std::begin(kRules), std::end(kRules), [&](const Rule& rule) {
        return attributeSeparator(tag, rule.tag, rule.attribute, kSeparator) != std::string_view::npos;
    });
}

}  // namespace

bool restOfTagIsDropped(std::string_view tag) { return wasCut(tag) && tagMayCarryLink(tag) && ruleMatches(tag); }

void rewriteTag(std::string_view read, UrlRecord& record, LinkSink& links, bool removeRefused, TagRewrite& rewrite)
{
    rewrite.text.clear();
    rewrite.linkKind = 0;
    rewrite.replacement.clear();
    rewrite.more.clear();
    rewrite.styleText = false;
    // Most tags that come here carry a link; the others go back as read.
    if (!tagMayCarryLink(read)) {
        rewrite.text.append(read);
        return;
    }
    const bool cut = wasCut(read);
    rewrite.styleText = !cut && isStyleStart(read);
    // findAttribute may repair the text, and a cut tag is closed in it.
    std::string& tag = rewrite.work;
    tag.assign(read);

    AttributePositions at;
    const Rule* rule = ruleFor(tag, at);
    // The other attributes' links, in a tag read whole: a cut one is closed
    // after the rule's value, and what follows it goes.
    if (!cut && !isComment(tag) && mayHaveOtherLinks(tag)) {
        std::vector<AttributeEdit> edits;
        otherLinkEdits(tag, rule ? at.valueStart : 0, rule ? at.restStart : 0, record, links, removeRefused,
                       rewrite.more, edits);
        if (!edits.empty()) applyEdits(tag, edits, at);
    }

    CopyWriter out(rewrite.text);
    if (!rule) {
        // Written unchanged, a cut tag goes on in the text after it, which
        // the copy takes unchanged too.
        out << (cut ? read : std::string_view(tag));
        return;
    }
    bool linkCut = false;
    if (cut) {
        // A rewritten tag cannot go on in the text after it: the tail would
        // follow the rewritten value and show as page text. So the tail is
        // dropped (restOfTagIsDropped tells the reader) and the tag closed
        // where its rewriting ends; the attributes after the value, which
        // may stop inside a quote, go with it.
        linkCut = at.valueEnd >= tag.size();
        tag.resize(at.restStart);
        tag.append(isComment(tag) ? "-->" : ">");
    }
    switch (rule->treatment) {
    case Treatment::Base:
        // A comment that shows the tag as it was. Links are resolved against
        // the document's own URL, so the base is neither needed nor followed.
        out << "!-- " << tag << " -->";
        break;
    case Treatment::Form: writeForm(record, links, out, tag, at); break;
    case Treatment::Link: writeLink(record, links, rewrite, tag, at, rule->kind, linkCut, removeRefused); break;
    case Treatment::Href:
    case Treatment::Source:
        writeLink(record, links, rewrite, tag, at, kindOf(*rule, tag), linkCut, removeRefused);
        break;
    }
}

bool tagMatchesARule(std::string_view tag)
{
    return ruleMatches(tag) || (!wasCut(tag) && (isStyleStart(tag) || (!isComment(tag) && hasOtherLink(tag))));
}
