// One HTML tag, as the saver reads it after its "<": the input after its
// first byte, up to and including its first ">" and cut at kTagTextSize - 1
// bytes. The first byte seeds the sink's answers, and its lowest bit sets
// removerestricted.
//
// Properties: a tag that no rule takes comes back unchanged and reports
// nothing, and the scanner's hand-written filter passes every tag a rule
// takes; the rule's link (or form action) is reported after those of the
// other attributes, each found in the document without its fragment; what
// the copy gets is no longer than the tag and the answers it carries;
// the rule's taken link's replacement is written quoted and encoded;
// a refused link removed from an anchor leaves "a>"; a tag that ended, or
// was cut and rewritten, still ends at a ">"; the rest of a cut tag is
// dropped exactly when it is rewritten; and a second scan of the same tag
// gives the same copy and the same reports.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/character_references.h"
#include "fuzz_check.h"
#include "fuzz_sink.h"
#include "parse/tag_scanner.h"
#include "platform/ascii.h"
#include "url/services.h"

namespace {

// The tag text as it is read from a body.
std::string_view asRead(std::string_view text)
{
    const std::size_t close = text.find('>');
    if (close != std::string_view::npos) text = text.substr(0, close + 1);
    return text.substr(0, kTagTextSize - 1);
}

bool endsValue(char c) { return isAsciiWhite(c) || c == '"' || c == '>'; }

void checkLink(std::string_view input, const UrlRecord& document, const fuzz::AnsweringSink::Reported& link)
{
    FUZZ_CHECK(link.kind == kLinkHypertext || link.kind == kLinkImage || isRequisiteKind(link.kind));
    FUZZ_CHECK(link.foundIn == &document);
    FUZZ_CHECK(link.text.find('#') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    if (input.empty()) return 0;
    const auto flags = static_cast<std::uint8_t>(input.front());
    const bool removeRefused = (flags & 1) != 0;
    const std::string_view tag = asRead(input.substr(1));
    const bool cut = tag.size() >= kTagTextSize - 1 && !tag.ends_with('>');

    UrlRecord document;
    fuzz::AnsweringSink sink(flags);
    TagRewrite rewrite;
    rewriteTag(tag, document, sink, removeRefused, rewrite);
    const std::string& text = rewrite.text;

    const bool taken = tagMatchesARule(tag);
    FUZZ_CHECK(!taken || tagMayCarryLink(tag));
    FUZZ_CHECK(restOfTagIsDropped(tag) == (cut && taken));
    if (!taken) {
        FUZZ_CHECK(text == tag);
        FUZZ_CHECK(sink.links.empty() && sink.actions.empty() && rewrite.linkKind == 0);
        return 0;
    }

    // The rule's link or action is reported last, after those of the other
    // attributes; what the copy gets is no longer than the tag and the
    // answers it carries, each "&" in them written "&amp;" (and a style
    // attribute's kept fragments written as decoded, a NUL as U+FFFD, a
    // control byte escaped: up to four bytes for one).
    const bool ruleLink = rewrite.linkKind != 0;
    FUZZ_CHECK(sink.actions.size() <= 1);
    FUZZ_CHECK(sink.links.size() == rewrite.more.size() + (ruleLink ? 1 : 0));
    const std::size_t documentUrl = composeUrl(document).size();
    const std::size_t tagBound = sink.links.size() > (ruleLink ? 1u : 0u) ? 4 * tag.size() : tag.size();
    FUZZ_CHECK(text.size() <= tagBound + 5 * sink.answered + documentUrl + 12 + 32 * sink.links.size());
    if (tag.ends_with('>') || cut) FUZZ_CHECK(text.ends_with('>'));
    for (const fuzz::AnsweringSink::Reported& link : sink.links) checkLink(input, document, link);

    if (!ruleLink) {
        FUZZ_CHECK(rewrite.replacement.empty());
    } else {
        const fuzz::AnsweringSink::Reported& link = sink.links.back();
        // One value, unless a character reference in it stood for a quote or a blank.
        if (tag.find('&') == std::string_view::npos)
            for (std::size_t i = 1; i < link.text.size(); ++i) FUZZ_CHECK(!endsValue(link.text[i]));
        FUZZ_CHECK(rewrite.linkKind == link.kind);
        FUZZ_CHECK(rewrite.replacement == link.replacement);
        if (link.outcome == LinkOutcome::Taken)
            FUZZ_CHECK(text.find("\"" + encodeAttributeValue(link.replacement)) != std::string::npos);
        if (link.outcome == LinkOutcome::Refused && removeRefused && link.kind == kLinkHypertext &&
            !tag.starts_with("!--"))
            FUZZ_CHECK(text == "a>");
    }

    // The same tag again, to a sink that answers the same: nothing of the
    // first scan stays behind to change the second.
    fuzz::AnsweringSink again(flags);
    TagRewrite second;
    rewriteTag(tag, document, again, removeRefused, second);
    FUZZ_CHECK(second.text == text);
    FUZZ_CHECK(again.links.size() == sink.links.size() && again.actions == sink.actions);
    return 0;
}
