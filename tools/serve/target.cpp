/*
 * Turns the target of a request line into a normalised path plus query, and turns a path back into
 * escaped form. parseTarget strips the fragment, scheme and host, splits off the query, decodes
 * what is left and only then judges it segment by segment. Its result starts as Malformed, so each
 * early return before the segment loop reports that verdict.
 */
#include "target.h"

#include <optional>
#include <vector>

namespace serve {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%4" at the end of the text has i + 2 equal to the size and is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        out.push_back(c);
        // With the loop's own ++i this steps over all three characters, so decoding happens once:
        // "%252e" becomes "%2e", not ".".
        i += 2;
    }
    return out;
}

// Only text is folded to lower case, so prefix must already be lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + ('a' - 'A')) : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

TargetPath parseTarget(std::string_view target)
{
    TargetPath result;
    target = target.substr(0, target.find('#'));
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (startsWithIgnoringCase(target, scheme)) {
            const std::size_t slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    // Split before decoding, so an encoded "%3F" stays part of the path.
    const std::size_t question = target.find('?');
    if (question != std::string_view::npos) {
        result.query = target.substr(question + 1);
        result.hasQuery = true;
        target = target.substr(0, question);
    }
    if (!target.starts_with('/')) return result;
    const std::optional<std::string> decoded = percentDecode(target);
    if (!decoded) return result;

    // These views point into decoded, which must stay alive and unchanged until the path is built.
    std::vector<std::string_view> segments;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") {
            result.verdict = TargetPath::Verdict::LeavesRoot;
            return result;
        }
        if (!segment.empty() && segment != ".") segments.push_back(segment);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // "/." leaves no segments and counts as the root directory, though it does not end in "/".
    result.directoryForm = decoded->ends_with('/') || segments.empty();
    // Not = "/": GCC 12 at -O2 cannot rule out that the literal lies in the
    // string's own buffer and warns of an overlapping copy (a false -Wrestrict).
    result.path.assign(1, '/');
    // "/a//./b/" leaves the segments a and b and yields "/a/b/"; without the final slash it yields
    // "/a/b".
    for (std::size_t i = 0; i < segments.size(); ++i) {
        result.path += segments[i];
        if (i + 1 < segments.size() || result.directoryForm) result.path += '/';
    }
    result.verdict = TargetPath::Verdict::Ok;
    return result;
}

std::string encodePath(std::string_view path)
{
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Unsigned, so that a byte from 0x80 up gives a table index of 0 to 15 rather than a
        // negative one.
        const auto u = static_cast<unsigned char>(c);
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || kKept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            // "%" itself is not kept, so a literal one becomes "%25" and percentDecode restores
            // it.
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0x0f]);
        }
    }
    return out;
}

}  // namespace serve
