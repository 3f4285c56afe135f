/*
 * Finds the end of an HTTP header block in a growing buffer, parses the block into a Request and
 * makes its first line fit for a log. The caller runs headEnd again as bytes arrive, and passes
 * what lies before the returned offset to parseRequest. Parsing works on views into that buffer
 * and copies the results into the Request, which therefore doesn't depend on the buffer
 * afterwards. printableRequestLine needs no successful parse, so refused requests can be logged
 * too.
 */
#include "request.h"

#include "ascii.h"

namespace serve {

namespace {

constexpr std::size_t kLoggedLineLimit = 300;

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool visibleAscii(std::string_view text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return false;
    }
    return !text.empty();
}

bool upperLetters(std::string_view text)
{
    for (const char c : text)
        if (c < 'A' || c > 'Z') return false;
    return !text.empty();
}

bool httpVersion(std::string_view text)
{
    // The size test comes first because the indexing after it relies on eight characters being
    // there.
    return text.size() == 8 && text.starts_with("HTTP/") && text[5] >= '0' && text[5] <= '9' && text[6] == '.' &&
           text[7] >= '0' && text[7] <= '9';
}

// The lines of a header block without their line ends.
std::vector<std::string_view> lines(std::string_view head)
{
    std::vector<std::string_view> out;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const
{
    // The returned view points into this Request's own strings, so it must not outlive the Request
    // or a change to headers.
    for (const auto& [field, value] : headers)
        if (sameIgnoringCase(field, name)) return std::string_view(value);
    return std::nullopt;
}

std::size_t headEnd(std::string_view received)
{
    // Every line feed is tried as the end of a line that an empty line may follow. For "GET /
    // HTTP/1.0\r\n\r\n" the first is at 15, and the result is 15 + 3 = 18, the whole length.
    for (std::size_t at = received.find('\n'); at != std::string_view::npos; at = received.find('\n', at + 1)) {
        if (at + 1 < received.size() && received[at + 1] == '\n') return at + 2;
        if (at + 2 < received.size() && received[at + 1] == '\r' && received[at + 2] == '\n') return at + 3;
    }
    return std::string_view::npos;
}

std::optional<Request> parseRequest(std::string_view head)
{
    const std::vector<std::string_view> all = lines(head);
    if (all.empty()) return std::nullopt;

    Request request;
    std::string_view first = all[0];
    std::vector<std::string_view> words;
    // Each single blank separates, so a doubled one yields an empty word: "GET  / HTTP/1.0" gives
    // four words and is refused.
    while (!first.empty()) {
        const std::size_t blank = first.find(' ');
        words.push_back(first.substr(0, blank));
        if (blank == std::string_view::npos) break;
        first.remove_prefix(blank + 1);
    }
    if (words.size() != 3 || !upperLetters(words[0]) || !visibleAscii(words[1]) || !httpVersion(words[2]))
        return std::nullopt;
    request.method = words[0];
    request.target = words[1];
    request.version = words[2];

    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::string_view line = all[i];
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        // A line without a name (or a continuation line) carries nothing this
        // server reads; it is passed over rather than failing the request.
        if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') continue;
        // Splitting at the first colon keeps later ones in the value, as in "Host:
        // localhost:8080".
        request.headers.emplace_back(line.substr(0, colon), trimBlanks(line.substr(colon + 1)));
    }
    return request;
}

std::string printableRequestLine(std::string_view head)
{
    // Without a line feed, find gives npos and the whole input counts as the line.
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string out;
    for (const char c : line.substr(0, kLoggedLineLimit)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u >= 0x7f ? '?' : c);
    }
    if (line.size() > kLoggedLineLimit) out += "...";
    return out;
}

}  // namespace serve
