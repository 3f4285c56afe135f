#include "parse/tag_attributes.h"

#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/character_references.h"
#include "parse/css_references.h"
#include "parse/srcset.h"
#include "platform/ascii.h"
#include "url/services.h"

namespace {

// Folds ASCII letter case (and only confuses bytes that are no letters).
constexpr unsigned folded(char c) { return static_cast<unsigned char>(c) | 0x20u; }

// One attribute of a tag text as a browser reads it: a name, and a value
// quoted with either quote or unquoted to a blank or ">".
struct HtmlAttribute {
    std::string_view name;
    std::size_t valueStart = 0;  // the value's first byte, after its opening quote
    std::size_t valueEnd = 0;    // after its last, before its closing quote
    char quote = 0;              // '"', '\'', or 0 when unquoted
    bool hasValue = false;
    std::string_view value(std::string_view tag) const { return tag.substr(valueStart, valueEnd - valueStart); }
};

// The tag's name: up to a blank, "/" or ">".
std::string_view tagName(std::string_view tag)
{
    std::size_t end = 0;
    while (end < tag.size() && !isAsciiWhite(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
    return tag.substr(0, end);
}

// Calls each(attribute) for the attributes after the tag's name, in order,
// while it answers true. A value whose quote does not close within the tag
// text ends the walk: where it ends is unknown.
template <typename Each>
void forEachAttribute(std::string_view tag, Each&& each)
{
    const std::size_t size = tag.size();
    std::size_t i = tagName(tag).size();
    for (;;) {
        while (i < size && (isAsciiWhite(tag[i]) || tag[i] == '/')) ++i;
        if (i >= size || tag[i] == '>') return;
        HtmlAttribute a;
        std::size_t end = i + 1;  // a first "=" belongs to the name
        while (end < size && !isAsciiWhite(tag[end]) && tag[end] != '/' && tag[end] != '>' && tag[end] != '=')
            ++end;
        a.name = tag.substr(i, end - i);
        std::size_t k = end;
        while (k < size && isAsciiWhite(tag[k])) ++k;
        if (k < size && tag[k] == '=') {
            ++k;
            while (k < size && isAsciiWhite(tag[k])) ++k;
            a.hasValue = true;
            if (k < size && (tag[k] == '"' || tag[k] == '\'')) {
                a.quote = tag[k];
                a.valueStart = k + 1;
                const std::size_t close = tag.find(a.quote, k + 1);
                if (close == std::string_view::npos) return;
                a.valueEnd = close;
                end = close + 1;
            } else {
                a.valueStart = k;
                end = k;
                while (end < size && !isAsciiWhite(tag[end]) && tag[end] != '>') ++end;
                a.valueEnd = end;
            }
        }
        if (!each(a)) return;
        i = end;
    }
}

// The value of the tag's attribute named name, character references
// decoded; nothing when it has none.
std::optional<std::string> attributeValue(std::string_view tag, std::string_view name)
{
    std::optional<std::string> value;
    forEachAttribute(tag, [&](const HtmlAttribute& a) {
        if (!a.hasValue || !equalsIgnoringCase(a.name, name)) return true;
        value = decodeAttributeValue(a.value(tag));
        return false;
    });
    return value;
}

// The blanks of HTML's space-separated lists.
constexpr bool isHtmlWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// The kind of a <link>'s href: what the page needs to look right when its
// rel names a stylesheet, an icon, a preload or a manifest (a list, any
// case); else the document it names.
int linkRelKind(std::string_view tag)
{
    const std::optional<std::string> rel = attributeValue(tag, "rel");
    if (!rel) return kLinkHypertext;
    int kind = kLinkHypertext;
    std::string_view rest = *rel;
    while (!rest.empty()) {
        while (!rest.empty() && isHtmlWhite(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !isHtmlWhite(rest[end])) ++end;
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        if (equalsIgnoringCase(word, "stylesheet")) return kLinkStylesheet;
        for (const std::string_view needed : {"icon", "preload", "modulepreload", "manifest"})
            if (equalsIgnoringCase(word, needed)) kind = kLinkRequisite;
    }
    return kind;
}

namespace {

// What the other attributes do with their links.
enum class Extra { None, Image, Srcset, Style, Refresh };

// The treatment of attribute a in tag (named name). srcset belongs to
// images and their sources, poster to a video, a refresh to a meta tag
// that says http-equiv=refresh; data-src, data-srcset and style to any.
Extra extraOf(std::string_view tag, std::string_view name, const HtmlAttribute& a)
{
    if (!a.hasValue) return Extra::None;
    const std::string_view attribute = a.name;
    if (equalsIgnoringCase(attribute, "style")) return Extra::Style;
    if (equalsIgnoringCase(attribute, "data-src")) return Extra::Image;
    if (equalsIgnoringCase(attribute, "data-srcset")) return Extra::Srcset;
    if (equalsIgnoringCase(attribute, "srcset") &&
        (equalsIgnoringCase(name, "img") || equalsIgnoringCase(name, "source")))
        return Extra::Srcset;
    if (equalsIgnoringCase(attribute, "poster") && equalsIgnoringCase(name, "video")) return Extra::Image;
    if (equalsIgnoringCase(attribute, "content") && equalsIgnoringCase(name, "meta")) {
        const std::optional<std::string> equiv = attributeValue(tag, "http-equiv");
        if (equiv && equalsIgnoringCase(trimAsciiWhite(*equiv), "refresh")) return Extra::Refresh;
    }
    return Extra::None;
}



// What the other attributes' links come to, their new values put in place.
class ExtraLinks {
public:
    ExtraLinks(UrlRecord& record, LinkSink& links, bool removeRefused, std::vector<ShownLink>& shown)
        : record_(record), links_(links), removeRefused_(removeRefused), shown_(shown)
    {
    }

    // The new value of a (its text decoded in value), as it is to stand
    // between quotes of its kind; nothing when it stays as it was.
    std::optional<std::string> rewrite(Extra extra, std::string_view raw, char quote);

private:
    struct Answer {
        bool taken = false;
        std::string url;  // what the copy points at, the fragment after it
    };
    Answer report(std::string_view url, int kind);
    std::optional<std::string> image(std::string_view raw, char quote);
    std::optional<std::string> srcset(std::string_view raw, char quote);
    std::optional<std::string> style(std::string_view raw, char quote);
    std::optional<std::string> refresh(std::string_view raw, char quote);

    UrlRecord& record_;
    LinkSink& links_;
    bool removeRefused_;
    std::vector<ShownLink>& shown_;
};

ExtraLinks::Answer ExtraLinks::report(std::string_view url, int kind)
{
    const SplitReference split = splitFragment(url);
    UrlText replacement;
    const LinkOutcome outcome = links_.link(split.link, kind, record_, replacement);
    shown_.push_back({kind, replacement});
    if (outcome == LinkOutcome::Refused || split.link.empty()) return {};
    return {true, replacement.str() + std::string(split.fragment)};
}

std::optional<std::string> ExtraLinks::rewrite(Extra extra, std::string_view raw, char quote)
{
    switch (extra) {
    case Extra::Image: return image(raw, quote);
    case Extra::Srcset: return srcset(raw, quote);
    case Extra::Style: return style(raw, quote);
    case Extra::Refresh: return refresh(raw, quote);
    case Extra::None: break;
    }
    return std::nullopt;
}

std::optional<std::string> ExtraLinks::image(std::string_view raw, char quote)
{
    const std::string decoded = decodeAttributeValue(raw);
    const std::string_view url = trimAsciiWhite(decoded);
    if (url.empty()) return std::nullopt;
    const Answer answer = report(url, kLinkImage);
    if (answer.taken) return encodeAttributeValue(answer.url, quote);
    // A refused image stays as found, or goes with removerestricted.
    return removeRefused_ ? std::optional<std::string>("") : std::nullopt;
}

std::optional<std::string> ExtraLinks::srcset(std::string_view raw, char quote)
{
    const std::string decoded = decodeAttributeValue(raw);
    const std::vector<SrcsetCandidate> candidates = parseSrcset(decoded);
    std::vector<std::string> urls;
    bool any = false;
    for (const SrcsetCandidate& candidate : candidates) {
        // A refused candidate keeps its URL: it is fetched from where it is.
        Answer answer = report(candidate.url(decoded), kLinkImage);
        any = any || answer.taken;
        urls.push_back(answer.taken ? std::move(answer.url) : std::string{});
    }
    if (!any) return std::nullopt;
    return encodeAttributeValue(replaceSrcsetUrls(decoded, candidates, urls), quote);
}

std::optional<std::string> ExtraLinks::style(std::string_view raw, char quote)
{
    const std::vector<CssReference> references = findStyleAttributeReferences(raw);
    std::string out;
    std::size_t copied = 0;
    for (const CssReference& reference : references) {
        const std::optional<std::string> replaced = rewriteCssReference(reference, record_, links_, shown_);
        if (!replaced) continue;
        const auto start = static_cast<std::size_t>(reference.start);
        out.append(raw.substr(copied, start - copied));
        out += encodeAttributeValue(*replaced, quote);
        copied = static_cast<std::size_t>(reference.end);
    }
    if (copied == 0) return std::nullopt;
    out.append(raw.substr(copied));
    return out;
}

// Where the URL of a refresh's content ("5; url=next.html", "0;URL='x'")
// lies in it; nothing when it names none.
std::optional<std::pair<std::size_t, std::size_t>> refreshUrl(std::string_view content)
{
    std::size_t i = 0;
    const std::size_t size = content.size();
    while (i < size && isHtmlWhite(content[i])) ++i;
    while (i < size && ((content[i] >= '0' && content[i] <= '9') || content[i] == '.')) ++i;
    while (i < size && isHtmlWhite(content[i])) ++i;
    if (i == size || (content[i] != ';' && content[i] != ',')) return std::nullopt;
    ++i;
    while (i < size && isHtmlWhite(content[i])) ++i;
    if (startsWithIgnoringCase(content.substr(i), "url")) {
        std::size_t k = i + 3;
        while (k < size && isHtmlWhite(content[k])) ++k;
        if (k < size && content[k] == '=') {
            i = k + 1;
            while (i < size && isHtmlWhite(content[i])) ++i;
        }
    }
    std::size_t end = size;
    if (i < size && (content[i] == '"' || content[i] == '\'')) {
        const std::size_t close = content.find(content[i], i + 1);
        ++i;
        if (close != std::string_view::npos) end = close;
    }
    while (end > i && isHtmlWhite(content[end - 1])) --end;
    if (end == i) return std::nullopt;
    return std::pair{i, end};
}

std::optional<std::string> ExtraLinks::refresh(std::string_view raw, char quote)
{
    const std::string decoded = decodeAttributeValue(raw);
    const auto range = refreshUrl(decoded);
    if (!range) return std::nullopt;
    const std::string_view url = std::string_view(decoded).substr(range->first, range->second - range->first);
    const SplitReference split = splitFragment(url);
    UrlText replacement;
    const LinkOutcome outcome = links_.link(split.link, kLinkHypertext, record_, replacement);
    shown_.push_back({kLinkHypertext, replacement});
    // A refused page is pointed at where it is, as a link is; one the crawl
    // does not follow stays as found.
    if (split.link.empty() || (outcome == LinkOutcome::Refused &&
                               (hasUnfollowedScheme(split.link) || split.link.size() > UrlText::capacity)))
        return std::nullopt;
    std::string content = decoded.substr(0, range->first);
    content += replacement.str();
    content += split.fragment;
    content += decoded.substr(range->second);
    return encodeAttributeValue(content, quote);
}

// True when the other attributes' names may stand at i of tag, whose byte
// there is a "y" or a "-": the "y" of "style", the "-" of "data-src" (and
// of "data-srcset"), or the "c" of "srcset" followed by its "s".
bool otherNameAt(std::string_view tag, std::size_t i)
{
    const unsigned c = folded(tag[i]);
    if (c == 'y') return i >= 2 && folded(tag[i - 1]) == 't' && folded(tag[i - 2]) == 's';
    if (tag[i] == '-') return i >= 4 && equalsIgnoringCase(tag.substr(i - 4, 4), "data");
    return i >= 2 && startsWithIgnoringCase(tag.substr(i - 2), "srcset");
}

}  // namespace

// False when tag has none of the other attributes' names: "sty" of style,
// srcset, data-src, or the name of a video or meta tag. Most tags that carry
// a link are told here, 16 bytes at a time, without a look at their
// attributes: read one by one, the anchors and images of a page of links
// cost 4 % more.
bool mayHaveOtherLinks(std::string_view tag)
{
    const std::string_view name = tagName(tag);
    if (equalsIgnoringCase(name, "video") || equalsIgnoringCase(name, "meta")) return true;
#if defined(__SSE2__)
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i y = _mm_set1_epi8('y');
    const __m128i hyphen = _mm_set1_epi8('-');
    const __m128i c = _mm_set1_epi8('c');
    const __m128i s = _mm_set1_epi8('s');
    // The candidates among 16 bytes at from, with the byte after them.
    const auto candidates = [&](const char* from) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
        const __m128i lower = _mm_or_si128(v, fold);
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(lower, y), _mm_cmpeq_epi8(v, hyphen));
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(lower, c), _mm_cmpeq_epi8(_mm_or_si128(next, fold), s)));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    for (std::size_t i = 0; i < tag.size(); i += 16) {
        unsigned bits = 0;
        if (i + 17 <= tag.size()) {
            bits = candidates(tag.data() + i);
        } else {
            // The last bytes, padded with NULs, which are no candidate.
            char tail[32] = {};
            std::memcpy(tail, tag.data() + i, tag.size() - i);
            bits = candidates(tail);
        }
        for (; bits != 0; bits &= bits - 1)
            if (otherNameAt(tag, i + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
    }
    return false;
#else
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const char byte = tag[i];
        const bool candidate = folded(byte) == 'y' || byte == '-' ||
                               (folded(byte) == 'c' && i + 1 < tag.size() && folded(tag[i + 1]) == 's');
        if (candidate && otherNameAt(tag, i)) return true;
    }
    return false;
#endif
}

namespace {

// The edits the other attributes of tag make; none inside [from, to), the
// value the rule's link took.
void extraEdits(std::string_view tag, std::size_t from, std::size_t to, ExtraLinks& extras,
                std::vector<AttributeEdit>& edits)
{
    const std::string_view name = tagName(tag);
    forEachAttribute(tag, [&](const HtmlAttribute& a) {
        const Extra extra = extraOf(tag, name, a);
        if (extra == Extra::None || (a.valueStart < to && a.valueEnd > from)) return true;
        const char quote = a.quote != 0 ? a.quote : '"';
        std::optional<std::string> value = extras.rewrite(extra, a.value(tag), quote);
        if (!value) return true;
        // An unquoted value comes out quoted, as a rule's link does.
        if (a.quote == 0) *value = "\"" + *value + "\"";
        edits.push_back({a.valueStart, a.valueEnd, std::move(*value)});
        return true;
    });
}

}  // namespace

bool hasOtherLink(std::string_view tag)
{
    const std::string_view name = tagName(tag);
    bool found = false;
    forEachAttribute(tag, [&](const HtmlAttribute& a) {
        found = extraOf(tag, name, a) != Extra::None;
        return !found;
    });
    return found;
}


void otherLinkEdits(std::string_view tag, std::size_t from, std::size_t to, UrlRecord& record, LinkSink& links,
                    bool removeRefused, std::vector<ShownLink>& shown, std::vector<AttributeEdit>& edits)
{
    ExtraLinks extras(record, links, removeRefused, shown);
    extraEdits(tag, from, to, extras, edits);
}

bool hasUnfollowedScheme(std::string_view link)
{
    const std::string_view service = textService(link);
    return !service.empty() && !isFollowedService(service);
}
