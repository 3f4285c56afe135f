// One line of an imagemap file: the input after its first byte, up to its
// first line feed. The first byte seeds the sink's answers and, by its two
// lowest bits, chooses maptype (0 and 3 ask for no layout).
//
// Properties: comments, blank lines and lines of fewer than two words come
// back as they are, and a line holding "<" says the body is a page, both
// without a report; every other line reports its URL word (word 1 in the
// NCSA layout, the last word in the CERN one) once, as a map entry found in
// the map file; the rewritten line has no line feed and is bounded by the
// line, the answer and what the layouts add; the URL's place holds the
// answer; converted to CERN the line keeps its number of words and ends with
// the answer, converted to NCSA it has the answer for word 1.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_sink.h"
#include "parse/imagemap.h"
#include "platform/ascii.h"

namespace {

// What a conversion adds at most besides brackets: a URL moved with a
// blank, a radius or an edge point written out from two ints.
constexpr std::size_t kConversionSlack = 64;

bool isPlainShape(std::string_view line)
{
    return !startsWithIgnoringCase(line, "default") && !startsWithIgnoringCase(line, "circle");
}

void checkEntry(std::string_view input, std::string_view line, const UrlRecord& map, int maptype,
                const fuzz::AnsweringSink& sink, const std::string& text)
{
    const std::size_t words = countWords(line);
    const bool cern = isCernLine(line);
    const std::size_t urlWord = cern ? words - 1 : 1;
    const std::string url = getWord(urlWord, line);
    FUZZ_CHECK(sink.links.size() == 1);
    const fuzz::AnsweringSink::Reported& link = sink.links.front();
    FUZZ_CHECK(link.kind == kLinkMapEntry && link.foundIn == &map && link.text == url);

    FUZZ_CHECK(text.find('\n') == std::string::npos);
    FUZZ_CHECK(text.size() <= line.size() + link.replacement.size() + 2 * words + kConversionSlack);

    // A refused URL too long for a replacement stays as it was.
    const std::string value =
        link.outcome == LinkOutcome::Refused && url.size() > UrlText::capacity ? url : link.replacement;
    if (value.empty()) return;  // the line has a word fewer: no word is where it was
    const bool toNcsa = cern && maptype == 1;
    const bool toCern = !cern && maptype == 2;
    if (!toNcsa && !toCern) {
        FUZZ_CHECK(countWords(text) == words);
        FUZZ_CHECK(getWord(urlWord, text) == value);
    } else if (toCern) {
        FUZZ_CHECK(countWords(text) == words);
        if (isPlainShape(line)) FUZZ_CHECK(getWord(words - 1, text) == value);
    } else if (isPlainShape(line) && words >= 3) {
        FUZZ_CHECK(getWord(1, text) == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    if (input.empty()) return 0;
    const auto flags = static_cast<std::uint8_t>(input.front());
    const int maptype = flags & 3;
    std::string_view line = input.substr(1);
    line = line.substr(0, line.find('\n'));

    UrlRecord map;
    fuzz::AnsweringSink sink(flags);
    const MapLine read = rewriteMapLine(line, map, sink, maptype);

    const bool copied = isCommentLine(line) || countWords(line) < 2;
    const bool page = !copied && line.find('<') != std::string_view::npos;
    FUZZ_CHECK((read.kind == MapLine::Kind::Copied) == copied);
    FUZZ_CHECK((read.kind == MapLine::Kind::Page) == page);
    if (copied || page) {
        FUZZ_CHECK(sink.links.empty());
        if (copied) FUZZ_CHECK(read.text == line);
        return 0;
    }
    checkEntry(input, line, map, maptype, sink, read.text);
    return 0;
}
