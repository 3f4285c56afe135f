#include "parse/css_references.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/character_references.h"
#include "platform/ascii.h"

enum class CssReferenceFinder::State : std::uint8_t {
    Outside,            // between tokens, or in one that holds no reference
    OutsideBackslash,   // after a "\" there
    Slash,              // after a "/": a comment may start
    Comment,            // in /* */
    CommentStar,        // after a "*" in one
    SkipString,         // in a string that is no reference
    SkipStringBackslash,
    AtName,             // the name of an at-rule
    AfterImport,        // after "@import", before its string or url()
    AfterImportSlash,
    UrlName,            // "u", "ur" or "url" read, matched_ letters
    UrlLead,            // after "url(", blanks before its text
    Unquoted,           // the text of url(...) without quotes
    UnquotedBackslash,
    UnquotedTrailing,   // blanks after it, before ")"
    BadUrl,             // a url() that browsers drop, up to its ")"
    BadUrlBackslash,
    String,             // the quoted text of url("...") or @import "..."
    StringBackslash,
    AfterUrlString,     // after url("..."), before ")"
    Escape,             // the hex digits of an escape
    SkipLf,             // after a CR that an LF may follow as the same line end
};

namespace {

constexpr bool isCssWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
constexpr bool isNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
constexpr bool isHex(char c) { return (c >= '0' && c <= '9') || ((static_cast<unsigned char>(c) | 0x20u) - 'a' < 6u); }
constexpr bool isIdentByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u | 0x20u) - 'a' < 26u || (c >= '0' && c <= '9') || c == '-' || c == '_' || u >= 0x80;
}
// Bytes that an unquoted url() may not hold.
constexpr bool isNonPrintable(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}
std::uint32_t hexDigit(char c) { return c <= '9' ? static_cast<std::uint32_t>(c - '0') : ((static_cast<unsigned char>(c) | 0x20u) - 'a' + 10u); }

// The bytes that end a run of plain text outside every token of interest:
// a "u" only where no name goes on before it.
constexpr std::array<bool, 256> kOutsideStops = [] {
    std::array<bool, 256> stops{};
    for (const unsigned char c : {'u', 'U', '@', '/', '"', '\'', '\\'}) stops[c] = true;
    return stops;
}();

// The first byte from at that ends a run of plain text, or the end;
// identBefore tells whether the byte before at continues a name. Most
// stylesheet text is names ("background", "button-outline"), so the "u"
// inside them is told apart here, 16 bytes at a time, and not stepped on.
std::size_t nextOutsideStop(std::string_view piece, std::size_t at, bool identBefore)
{
    const char* bytes = piece.data();
#if defined(__SSE2__)
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i u = _mm_set1_epi8('u');
    const __m128i at_ = _mm_set1_epi8('@');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i hyphen = _mm_set1_epi8('-');
    const __m128i underscore = _mm_set1_epi8('_');
    const __m128i a = _mm_set1_epi8('a');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // Signed compares against these tell x - 'a' < 26 and x - '0' < 10 unsigned.
    const __m128i letters = _mm_set1_epi8(static_cast<char>(26 - 128));
    const __m128i digits = _mm_set1_epi8(static_cast<char>(10 - 128));
    unsigned carry = identBefore ? 1u : 0u;
    for (; at + 16 <= piece.size(); at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i lower = _mm_or_si128(v, fold);
        __m128i ident = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(lower, a), flip), letters);
        ident = _mm_or_si128(ident, _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(v, zero), flip), digits));
        ident = _mm_or_si128(ident, _mm_cmpeq_epi8(v, hyphen));
        ident = _mm_or_si128(ident, _mm_cmpeq_epi8(v, underscore));
        // Bytes from 0x80 up continue a name too: their high bit is the movemask's.
        const unsigned identMask = static_cast<unsigned>(_mm_movemask_epi8(ident) | _mm_movemask_epi8(v));
        const unsigned identBeforeMask = ((identMask << 1) | carry) & 0xFFFFu;
        __m128i hit = _mm_cmpeq_epi8(v, at_);
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, slash));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, apostrophe));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, backslash));
        const unsigned uMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lower, u)));
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(hit)) | (uMask & ~identBeforeMask);
        if (stops != 0) return at + static_cast<std::size_t>(__builtin_ctz(stops));
        carry = identMask >> 15;
    }
    identBefore = carry != 0;
#endif
    for (; at < piece.size(); ++at) {
        const char c = bytes[at];
        if (kOutsideStops[static_cast<unsigned char>(c)] && !((c | 0x20) == 'u' && identBefore)) return at;
        identBefore = isIdentByte(c);
    }
    return at;
}

// The first byte from at that may end a string quoted with quote, or is
// not its text as it stands (a NUL), or the end.
std::size_t nextStringStop(std::string_view piece, std::size_t at, char quote)
{
    while (at < piece.size()) {
        const char c = piece[at];
        if (c == quote || c == '\\' || isNewline(c) || c == '\0') return at;
        ++at;
    }
    return at;
}

// The same in the text of an unquoted url().
std::size_t nextUnquotedStop(std::string_view piece, std::size_t at)
{
    while (at < piece.size()) {
        const char c = piece[at];
        if (c == ')' || c == '"' || c == '\'' || c == '(' || c == '\\' || isCssWhite(c) || isNonPrintable(c)) return at;
        ++at;
    }
    return at;
}

// At a "/" or quote that nextOutsideStop found: past the comment or string
// it opens when that ends within piece, else at itself (the states read it
// then, across pieces). Comments and strings are most of what stops the
// run in real stylesheets.
std::size_t pastCommentOrString(std::string_view piece, std::size_t at)
{
    const char c = piece[at];
    if (c == '"' || c == '\'') {
        const std::size_t stop = nextStringStop(piece, at + 1, c);
        return stop < piece.size() && piece[stop] == c ? stop + 1 : at;
    }
    if (c != '/' || at + 1 >= piece.size() || piece[at + 1] != '*') return at;
    for (std::size_t star = at + 2; (star = piece.find('*', star)) != std::string_view::npos; ++star)
        if (star + 1 < piece.size() && piece[star + 1] == '/') return star + 2;
    return at;
}

bool startsWithData(std::string_view url) { return startsWithIgnoringCase(url, "data:"); }

}  // namespace

void CssReferenceFinder::feed(std::string_view piece, std::vector<CssReference>& found)
{
    found.clear();
    std::size_t at = 0;
    while (at < piece.size()) {
        std::size_t skipTo = at;
        if (state_ == State::Outside && !inNamespace_) {
            skipTo = nextOutsideStop(piece, at, lastIdent_);
            if (skipTo > at) lastIdent_ = isIdentByte(piece[skipTo - 1]);
            if (skipTo < piece.size()) {
                if (const std::size_t past = pastCommentOrString(piece, skipTo); past != skipTo) {
                    offset_ += past - at;
                    at = past;
                    lastIdent_ = false;
                    continue;
                }
            }
        } else if (state_ == State::SkipString) {
            skipTo = nextStringStop(piece, at, quote_);
        } else if (state_ == State::Comment) {
            const void* star = std::memchr(piece.data() + at, '*', piece.size() - at);
            skipTo = star ? static_cast<std::size_t>(static_cast<const char*>(star) - piece.data()) : piece.size();
        } else if (state_ == State::String || state_ == State::Unquoted) {
            // A URL's plain text goes in as one run.
            skipTo = state_ == State::String ? nextStringStop(piece, at, quote_) : nextUnquotedStop(piece, at);
            if (!tooLong_) url_.append(piece.substr(at, skipTo - at));
        }
        offset_ += skipTo - at;
        at = skipTo;
        checkLength();
        if (at == piece.size()) break;
        if (!step(piece[at], found)) continue;
        ++at;
        ++offset_;
        checkLength();
    }
}

// A reference longer than the limit is read on, so that the text after it
// is read right, but no longer kept.
void CssReferenceFinder::checkLength()
{
    if (open_ && !tooLong_ && offset_ - start_ >= limit_) {
        tooLong_ = true;
        url_.clear();
        url_.shrink_to_fit();
    }
}

void CssReferenceFinder::finish()
{
    open_ = false;
    state_ = State::Outside;
    url_.clear();
}

void CssReferenceFinder::open(bool function, bool import)
{
    open_ = true;
    tooLong_ = false;
    function_ = function;
    import_ = import;
    start_ = offset_;
    url_.clear();
}

void CssReferenceFinder::append(char c)
{
    if (tooLong_) return;
    // Browsers read a NUL in a stylesheet as U+FFFD.
    if (c == '\0')
        appendUtf8(url_, 0xFFFD);
    else
        url_ += c;
}

void CssReferenceFinder::report(std::vector<CssReference>& found)
{
    open_ = false;
    state_ = State::Outside;
    lastIdent_ = false;
    if (tooLong_ || inNamespace_) return;
    // A browser resolves the text without the blanks around it; an empty one
    // or a fragment alone names this stylesheet, and data: carries its
    // resource in itself.
    const std::string_view url = trimAsciiWhite(url_);
    if (url.empty() || url.front() == '#' || startsWithData(url)) return;
    found.push_back(CssReference{start_, offset_ + 1, std::string(url), import_, function_});
}

void CssReferenceFinder::beginEscape(bool decode, State next)
{
    escape_ = Escape{};
    escape_.decode = decode;
    afterEscape_ = next;
}

bool CssReferenceFinder::step(char c, std::vector<CssReference>& found)
{
    switch (state_) {
    case State::Outside: return stepOutside(c);
    case State::OutsideBackslash:
    case State::SkipStringBackslash:
    case State::StringBackslash:
    case State::BadUrlBackslash: return stepBackslash(c);
    case State::Slash:
        state_ = State::Outside;
        lastIdent_ = false;
        if (c != '*') return false;
        afterComment_ = State::Outside;
        state_ = State::Comment;
        return true;
    case State::Comment:
    case State::CommentStar: return stepComment(c);
    case State::SkipString:
        if (c == quote_ || isNewline(c)) {
            state_ = State::Outside;
            lastIdent_ = false;
        } else if (c == '\\') {
            state_ = State::SkipStringBackslash;
        }
        return true;
    case State::AtName: return stepAtKeyword(c);
    case State::AfterImport: return stepAfterImport(c);
    case State::AfterImportSlash:
        if (c == '*') {
            afterComment_ = State::AfterImport;
            state_ = State::Comment;
            return true;
        }
        state_ = State::Outside;
        lastIdent_ = false;
        return false;
    case State::UrlName: return stepUrlName(c);
    case State::UrlLead: return stepUrlLead(c);
    case State::Unquoted:
    case State::UnquotedBackslash:
    case State::UnquotedTrailing: return stepUnquoted(c, found);
    case State::BadUrl:
        if (c == ')') {
            state_ = State::Outside;
            lastIdent_ = false;
        } else if (c == '\\') {
            state_ = State::BadUrlBackslash;
        }
        return true;
    case State::String:
    case State::AfterUrlString: return stepString(c, found);
    case State::Escape: return stepEscape(c);
    case State::SkipLf:
        state_ = afterEscape_;
        return c == '\n';
    }
    return true;
}

// The byte after a "\" outside a URL's text: an escape, or where a line end
// follows, none (a "\" alone outside, a line continued in a string).
bool CssReferenceFinder::stepBackslash(char c)
{
    switch (state_) {
    case State::OutsideBackslash:
        state_ = State::Outside;
        if (isNewline(c)) {
            lastIdent_ = false;
            return false;
        }
        lastIdent_ = true;
        beginEscape(false, State::Outside);
        return stepEscape(c);
    case State::BadUrlBackslash:
        state_ = State::BadUrl;
        if (isNewline(c)) return true;
        beginEscape(false, State::BadUrl);
        return stepEscape(c);
    default: {
        const bool decode = state_ == State::StringBackslash;
        const State string = decode ? State::String : State::SkipString;
        beginEscape(decode, string);
        if (c == '\r') {  // a CR LF continues the line as one line end
            state_ = State::SkipLf;
            return true;
        }
        if (isNewline(c)) {
            state_ = string;
            return true;
        }
        return stepEscape(c);
    }
    }
}

bool CssReferenceFinder::stepOutside(char c)
{
    switch (c) {
    case 'u':
    case 'U':
        if (!lastIdent_) {
            open(true, false);
            matched_ = 1;
            state_ = State::UrlName;
        }
        lastIdent_ = true;
        return true;
    case '@':
        atName_.clear();
        state_ = State::AtName;
        return true;
    case '/': state_ = State::Slash; return true;
    case '"':
    case '\'':
        quote_ = c;
        state_ = State::SkipString;
        return true;
    case '\\': state_ = State::OutsideBackslash; return true;
    case ';':
    case '{':
    case '}': inNamespace_ = false; break;
    default: break;
    }
    lastIdent_ = isIdentByte(c);
    return true;
}

bool CssReferenceFinder::stepAtKeyword(char c)
{
    // Names past this length are none that matters here.
    constexpr std::size_t kLongestAtName = 16;
    if (isIdentByte(c)) {
        if (atName_.size() < kLongestAtName) atName_ += asciiLower(c);
        return true;
    }
    lastIdent_ = !atName_.empty();
    state_ = State::Outside;
    if (atName_ == "import") state_ = State::AfterImport;
    if (atName_ == "namespace") inNamespace_ = true;
    return false;
}

bool CssReferenceFinder::stepAfterImport(char c)
{
    if (isCssWhite(c)) return true;
    switch (c) {
    case '/': state_ = State::AfterImportSlash; return true;
    case '"':
    case '\'':
        open(false, true);
        quote_ = c;
        state_ = State::String;
        return true;
    case 'u':
    case 'U':
        open(true, true);
        matched_ = 1;
        state_ = State::UrlName;
        return true;
    default:
        state_ = State::Outside;
        lastIdent_ = false;
        return false;
    }
}

bool CssReferenceFinder::stepComment(char c)
{
    if (state_ == State::Comment) {
        if (c == '*') state_ = State::CommentStar;
        return true;
    }
    if (c == '/') {
        state_ = afterComment_;
        lastIdent_ = false;
    } else if (c != '*') {
        state_ = State::Comment;
    }
    return true;
}

bool CssReferenceFinder::stepUrlName(char c)
{
    constexpr std::string_view kName = "url(";
    const char want = kName[static_cast<std::size_t>(matched_)];
    if (asciiLower(c) == want) {
        if (++matched_ == static_cast<int>(kName.size())) state_ = State::UrlLead;
        return true;
    }
    // Letters of a name that is not url(.
    open_ = false;
    state_ = State::Outside;
    lastIdent_ = true;
    return false;
}

bool CssReferenceFinder::stepUrlLead(char c)
{
    if (isCssWhite(c)) return true;
    if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = State::String;
        return true;
    }
    if (c == ')') {  // url(): nothing to follow
        open_ = false;
        state_ = State::Outside;
        lastIdent_ = false;
        return true;
    }
    state_ = State::Unquoted;
    return false;
}

bool CssReferenceFinder::stepUnquoted(char c, std::vector<CssReference>& found)
{
    if (state_ == State::UnquotedBackslash) {
        if (isNewline(c)) {
            open_ = false;
            state_ = State::BadUrl;
            return true;
        }
        beginEscape(true, State::Unquoted);
        return stepEscape(c);
    }
    if (c == ')') {
        report(found);
        return true;
    }
    if (isCssWhite(c)) {
        state_ = State::UnquotedTrailing;
        return true;
    }
    // Blanks then more text, a quote, a "(" or a control byte: browsers drop
    // the url(); after blanks the byte is read again as part of what they skip.
    const bool trailing = state_ == State::UnquotedTrailing;
    if (trailing || c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) {
        open_ = false;
        state_ = State::BadUrl;
        return !trailing;
    }
    if (c == '\\') {
        state_ = State::UnquotedBackslash;
        return true;
    }
    append(c);
    return true;
}

bool CssReferenceFinder::stepString(char c, std::vector<CssReference>& found)
{
    if (state_ == State::AfterUrlString) {
        if (isCssWhite(c)) return true;
        if (c == ')') {
            report(found);
            return true;
        }
        // url("...") with more in it: not a reference browsers fetch.
        open_ = false;
        state_ = State::Outside;
        lastIdent_ = false;
        return false;
    }
    if (c == quote_) {
        if (function_) {
            state_ = State::AfterUrlString;
        } else {
            report(found);
        }
        return true;
    }
    if (isNewline(c)) {  // a string cut by a line end is dropped
        open_ = false;
        state_ = State::Outside;
        lastIdent_ = false;
        return false;
    }
    if (c == '\\') {
        state_ = State::StringBackslash;
        return true;
    }
    append(c);
    return true;
}

// The byte after a "\" (which is no line end), then the hex digits after it:
// up to six and one blank after them, or any other byte as itself.
bool CssReferenceFinder::stepEscape(char c)
{
    if (state_ != State::Escape) {
        if (isHex(c)) {
            escape_.value = hexDigit(c);
            escape_.digits = 1;
            state_ = State::Escape;
            return true;
        }
        if (escape_.decode) append(c);
        state_ = afterEscape_;
        return true;
    }
    constexpr int kMostHexDigits = 6;
    if (isHex(c) && escape_.digits < kMostHexDigits) {
        escape_.value = escape_.value * 16 + hexDigit(c);
        ++escape_.digits;
        return true;
    }
    if (escape_.decode && !tooLong_) appendUtf8(url_, escape_.value == 0 ? 0xFFFD : escape_.value);
    state_ = afterEscape_;
    if (!isCssWhite(c)) return false;
    if (c == '\r') state_ = State::SkipLf;
    return true;
}

std::vector<CssReference> findCssReferences(std::string_view text, std::size_t limit)
{
    CssReferenceFinder finder(limit);
    std::vector<CssReference> found;
    finder.feed(text, found);
    finder.finish();
    return found;
}

std::vector<CssReference> findStyleAttributeReferences(std::string_view value)
{
    std::vector<std::size_t> origin;
    const std::string css = decodeAttributeValue(value, origin);
    std::vector<CssReference> found = findCssReferences(css);
    for (CssReference& reference : found) {
        reference.start = origin[reference.start];
        reference.end = origin[reference.end];
    }
    return found;
}

std::string cssReplacement(const CssReference& reference, std::string_view url)
{
    std::string out = reference.function ? "url(\"" : "\"";
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            // A hex escape, closed by a blank so that a digit after it stays text.
            constexpr char kHex[] = "0123456789abcdef";
            out += '\\';
            if (u >= 0x10) out += kHex[u >> 4];
            out += kHex[u & 0xF];
            out += ' ';
        } else {
            out += c;
        }
    }
    out += reference.function ? "\")" : "\"";
    return out;
}

std::size_t styleTextLength(std::string_view ahead)
{
    constexpr std::string_view kEnd = "</style";
    for (std::size_t at = ahead.find('<'); at != std::string_view::npos; at = ahead.find('<', at + 1)) {
        if (at + kEnd.size() >= ahead.size()) return std::string_view::npos;  // undecided yet
        if (!startsWithIgnoringCase(ahead.substr(at), kEnd)) continue;
        const char after = ahead[at + kEnd.size()];
        if (isCssWhite(after) || after == '/' || after == '>') return at;
    }
    return std::string_view::npos;
}
