/*
 * Splits a srcset value into byte ranges and writes it again with other URLs. The offsets and
 * descriptor views that parseSrcset returns point into the value it read, so that text must
 * outlive the candidates and be the one given to replaceSrcsetUrls. The rewrite is a single
 * forward pass that copies the gaps between the ranges, so it relies on the candidates' ascending
 * order.
 */
#include "parse/srcset.h"

namespace {

// The blanks of HTML: no vertical tab.
constexpr bool isHtmlWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimHtmlWhite(std::string_view s)
{
    while (!s.empty() && isHtmlWhite(s.front())) s.remove_prefix(1);
    while (!s.empty() && isHtmlWhite(s.back())) s.remove_suffix(1);
    return s;
}

void appendEscaped(std::string& out, char c)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    // Where char is signed, a byte above 0x7F would otherwise give a negative index into kHex. A
    // comma, 0x2C, comes out as "%2C".
    const auto u = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
}

}  // namespace

std::vector<SrcsetCandidate> parseSrcset(std::string_view value)
{
    std::vector<SrcsetCandidate> candidates;
    std::size_t at = 0;
    const std::size_t end = value.size();
    for (;;) {
        while (at < end && (isHtmlWhite(value[at]) || value[at] == ',')) ++at;
        if (at == end) break;
        SrcsetCandidate candidate;
        candidate.urlStart = at;
        while (at < end && !isHtmlWhite(value[at])) ++at;
        candidate.urlEnd = at;
        // The URL's first byte is neither blank nor comma, so at - 1 is inside it and the trimming
        // stops before emptying it. In "a.png, b.png" at is 6 and urlEnd drops to 5.
        if (value[at - 1] == ',') {
            // Commas that end the URL end the candidate: it has no descriptors.
            while (value[candidate.urlEnd - 1] == ',') --candidate.urlEnd;
            candidates.push_back(candidate);
            continue;
        }
        const std::size_t descriptorsStart = at;
        bool inParentheses = false;
        for (; at < end; ++at) {
            const char c = value[at];
            if (inParentheses) {
                // Nesting is not counted: the first ")" closes. Without one, the descriptors run
                // to the end of the value, commas included.
                inParentheses = c != ')';
            } else if (c == ',') {
                break;
            } else if (c == '(') {
                inParentheses = true;
            }
        }
        candidate.descriptors = trimHtmlWhite(value.substr(descriptorsStart, at - descriptorsStart));
        candidates.push_back(candidate);
        if (at < end) ++at;  // the comma
    }
    return candidates;
}

std::string replaceSrcsetUrls(std::string_view value, const std::vector<SrcsetCandidate>& candidates,
                              const std::vector<std::string>& urls)
{
    std::string out;
    out.reserve(value.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < candidates.size() && i < urls.size(); ++i) {
        const SrcsetCandidate& candidate = candidates[i];
        // copied stays put, so the old URL goes out with the next gap or the tail.
        if (urls[i].empty()) continue;  // nothing to stand in its place: the URL stays
        out.append(value.substr(copied, candidate.urlStart - copied));
        const std::string& url = urls[i];
        // Commas at the start would be skipped as an empty candidate, and at
        // the end they would end the URL.
        std::size_t leading = 0;
        while (leading < url.size() && url[leading] == ',') ++leading;
        // For ",a,b," leading is 1 and trailing 4, giving "%2Ca,b%2C".
        std::size_t trailing = url.size();
        while (trailing > leading && url[trailing - 1] == ',') --trailing;
        for (std::size_t k = 0; k < url.size(); ++k) {
            const char c = url[k];
            if (isHtmlWhite(c) || (c == ',' && (k < leading || k >= trailing)))
                appendEscaped(out, c);
            else
                out += c;
        }
        copied = candidate.urlEnd;
    }
    out.append(value.substr(copied));
    return out;
}
