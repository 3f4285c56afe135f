#include "parse/tag_scanner.h"

#include <algorithm>
#include <utility>

#include "platform/ascii.h"
#include "url/services.h"

namespace {

enum class Treatment { Base, Form, Link };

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
    {"", "href", Treatment::Link, kLinkHypertext},
    {"frame", "src", Treatment::Link, kLinkHypertext},
    {"!--", "#include", Treatment::Link, kLinkHypertext},
    {"", "src", Treatment::Link, kLinkImage},
    {"body", "background", Treatment::Link, kLinkImage},
};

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

// The rules for any tag and those named base and frame need "href" or "src";
// the others name form, "!--" or body; all need "=". Most tags (table cells,
// paragraphs, closing tags) fail here at the cost of one pass; trying every
// rule on every tag instead costs 4 % of a mirror's CPU time. A test checks
// that no tag a rule matches is refused here.
bool tagMayCarryLink(std::string_view tag)
{
    if (tag.find(kSeparator) == std::string_view::npos) return false;
    if (startsWithIgnoringCase(tag, "form") || tag.starts_with("!--") || startsWithIgnoringCase(tag, "body"))
        return true;
    // Both words have an "r" second: look for that, then around it.
    for (std::size_t i = 1; i + 1 < tag.size(); ++i) {
        if (folded(tag[i]) != 'r') continue;
        const unsigned before = folded(tag[i - 1]);
        const unsigned after = folded(tag[i + 1]);
        if (before == 's' && after == 'c') return true;
        if (before == 'h' && after == 'e' && i + 2 < tag.size() && folded(tag[i + 2]) == 'f') return true;
    }
    return false;
}

std::size_t unchangedStretch(std::string_view ahead)
{
    std::size_t done = 0;
    for (;;) {
        const std::size_t open = ahead.find('<', done);
        if (open == std::string_view::npos) return ahead.size();
        const std::size_t start = open + 1;
        const std::string_view rest = ahead.substr(start, kTagTextSize - 1);
        std::size_t length = rest.find('>');
        if (length != std::string_view::npos) {
            ++length;
        } else if (rest.size() == kTagTextSize - 1) {
            length = rest.size();  // cut at its limit, as scanTag reads it
        } else {
            return start;  // the tag runs on past the text: it is for scanTag to read
        }
        if (tagMayCarryLink(rest.substr(0, length))) return start;
        done = start + length;
    }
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

// Text whose scheme the crawl does not follow (javascript:, mailto:, tel:).
bool hasUnfollowedScheme(std::string_view link)
{
    const std::string_view service = textService(link);
    return !service.empty() && !isFollowedService(service);
}

void writeForm(UrlRecord& document, LinkSink& links, CopyWriter& out, const std::string& tag,
               const AttributePositions& at)
{
    const std::string_view link = part(tag, at.linkStart, at.linkEnd);
    // A script or mail action has no absolute form worth writing: made into
    // one it would point at nothing ("javascript://host:80/dir/submit()").
    if (hasUnfollowedScheme(link)) {
        out << tag;
        return;
    }
    // An empty action submits to the document itself.
    const std::optional<std::string> url =
        link.empty() ? std::optional<std::string>(composeUrl(document).str()) : links.formAction(link, document);
    if (!url) {
        out << tag;
        return;
    }
    writeWithValue(out, tag, at, *url);
}

// A refused link as the copy shows it with removerestricted on.
void writeRemoved(CopyWriter& out, const std::string& tag, const AttributePositions& at, int kind)
{
    if (kind == kLinkImage || isComment(tag)) {
        // The value emptied, the rest kept: an image keeps its other
        // attributes, a comment its closing "-->".
        writeWithValue(out, tag, at, "", false);
    } else {
        // With the "<" already written the tag becomes "<a>": the link
        // is gone, the text it marked stays.
        out << "a>";
    }
}

void writeLink(UrlRecord& record, LinkSink& links, TagRewrite& rewrite, const std::string& tag,
               const AttributePositions& at, int kind, bool linkCut, bool removeRefused)
{
    CopyWriter out(rewrite.text);
    // A link that runs on past the tag buffer is not all there: what was
    // read of it would name another URL, and no form of it can be written
    // whole. It is refused unread and removed, whatever removerestricted says.
    if (linkCut) {
        writeRemoved(out, tag, at, kind);
        return;
    }
    const std::string_view link = part(tag, at.linkStart, at.linkEnd);
    // A sink that refuses early sets none, so it starts empty.
    UrlText replacement;
    // The link is found in the record being scanned, which is its referrer
    // and base: the current document, or an image or map file whose body
    // turned out to be HTML.
    const LinkOutcome outcome = links.link(link, kind, record, replacement);
    rewrite.linkKind = kind;
    rewrite.replacement = replacement;

    if (outcome == LinkOutcome::Refused && removeRefused) {
        writeRemoved(out, tag, at, kind);
        return;
    }

    std::string_view value = replacement;
    if (outcome == LinkOutcome::Refused) {
        // A refused image stays as found. So does a link the crawl does not
        // follow, which has no absolute form that would work, and one too
        // long for the replacement to carry whole.
        if (kind == kLinkImage || hasUnfollowedScheme(link) || link.size() > UrlText::capacity) value = link;
    }
    writeWithValue(out, tag, at, value);
}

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

    const std::size_t found = findIgnoringCase(text, i, attribute);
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
    while (end < size && !isAsciiWhite(text[end]) && text[end] != '"' && text[end] != '>') ++end;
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

bool restOfTagIsDropped(std::string_view tag) { return wasCut(tag) && tagMayCarryLink(tag) && tagMatchesARule(tag); }

void rewriteTag(std::string_view read, UrlRecord& record, LinkSink& links, bool removeRefused, TagRewrite& rewrite)
{
    rewrite.text.clear();
    rewrite.linkKind = 0;
    rewrite.replacement.clear();
    // Most tags that come here carry a link; the others go back as read.
    if (!tagMayCarryLink(read)) {
        rewrite.text.append(read);
        return;
    }
    // findAttribute may repair the text, and a cut tag is closed in it.
    std::string tag(read);

    AttributePositions at;
    const Rule* rule = nullptr;
    for (const Rule& candidate : kRules) {
        // Most rules name another tag, which a look at the name tells.
        if (!isTagNamed(tag, candidate.tag)) continue;
        if (findAttribute(tag, candidate.tag, candidate.attribute, kSeparator, at)) {
            rule = &candidate;
            break;
        }
    }

    CopyWriter out(rewrite.text);
    if (!rule) {
        // Written unchanged, a cut tag goes on in the text after it, which
        // the copy takes unchanged too.
        out << read;
        return;
    }
    bool linkCut = false;
    if (wasCut(read)) {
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
    }
}

bool tagMatchesARule(std::string_view tag)
{
    return std::any_of(std::begin(kRules), std::end(kRules), [&](const Rule& rule) {
        return attributeSeparator(tag, rule.tag, rule.attribute, kSeparator) != std::string_view::npos;
    });
}
