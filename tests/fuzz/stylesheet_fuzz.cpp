// A stylesheet on its way into the copy: the input after its first byte,
// which seeds the sink's answers and the sizes of the pieces it is also fed
// in (1 to 64 bytes each).
//
// Properties: with every reference refused, the copy is the stylesheet
// byte for byte; fed in pieces, it gives the same copy and the same links
// as fed whole; each link is reported as a stylesheet or a requisite, found
// in the stylesheet's record, without its fragment; and the copy is no
// longer than the text (its kept fragments up to four times, escaped) and
// the answers it carries, and the "url(\"\")" each adds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_sink.h"
#include "parse/stylesheet.h"

namespace {

class RefusingSink final : public LinkSink {
public:
    LinkOutcome link(std::string_view, int, UrlRecord&, UrlText& replacement) override
    {
        replacement = "http://elsewhere.test/refused";
        return LinkOutcome::Refused;
    }
    std::optional<std::string> formAction(std::string_view, UrlRecord&) override { return std::nullopt; }
};

// text fed to a rewriter in pieces sized from seed (0: whole).
std::string rewritten(std::string_view text, LinkSink& sink, UrlRecord& sheet, std::uint8_t seed)
{
    StylesheetRewriter rewriter(sheet, sink);
    std::string out;
    std::uint32_t state = seed;
    for (std::size_t at = 0; at < text.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t size = seed == 0 ? text.size() : 1 + (state >> 16) % 64;
        rewriter.feed(text.substr(at, size), out);
        at += size;
    }
    rewriter.finish(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    if (input.empty()) return 0;
    const auto seed = static_cast<std::uint8_t>(input.front() | 1);
    const std::string_view text = input.substr(1);
    UrlRecord sheet;

    RefusingSink refusing;
    FUZZ_CHECK(rewritten(text, refusing, sheet, 0) == text);
    FUZZ_CHECK(rewritten(text, refusing, sheet, seed) == text);

    fuzz::AnsweringSink whole(seed);
    const std::string copy = rewritten(text, whole, sheet, 0);
    fuzz::AnsweringSink pieces(seed);
    FUZZ_CHECK(rewritten(text, pieces, sheet, seed) == copy);
    FUZZ_CHECK(pieces.links.size() == whole.links.size());
    for (std::size_t i = 0; i < whole.links.size() && i < pieces.links.size(); ++i)
        FUZZ_CHECK(pieces.links[i].text == whole.links[i].text && pieces.links[i].kind == whole.links[i].kind);

    for (const fuzz::AnsweringSink::Reported& link : whole.links) {
        FUZZ_CHECK(link.kind == kLinkStylesheet || link.kind == kLinkRequisite);
        FUZZ_CHECK(link.foundIn == &sheet);
        FUZZ_CHECK(link.text.find('#') == std::string::npos);
    }
    // A fragment kept is written as decoded, a NUL in it as U+FFFD and a
    // control byte escaped: up to four bytes for one.
    FUZZ_CHECK(copy.size() <= 4 * text.size() + whole.answered + 7 * whole.links.size());
    return 0;
}
