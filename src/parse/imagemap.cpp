#include "parse/imagemap.h"

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/decimal.h"
#include "parse/tag_scanner.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "url/services.h"

namespace {

// ---- Look-ahead -----------------------------------------------------------

// The text between two tags is read in pieces this large; its size changes
// nothing but the number of reads.
constexpr std::size_t kLookAheadSegment = 256;

enum class Verdict { None, No, Yes };

// What one tag (its text after the "<") says about the anchor being looked
// into. Of the three signs the last listed wins when a tag shows several.
Verdict verdictOf(std::string_view tag)
{
    constexpr std::size_t kNone = std::string_view::npos;
    if (attributeSeparator(tag, "img", "ismap", '>') != kNone) return Verdict::Yes;
    if (attributeSeparator(tag, "a", "href", '=') != kNone) return Verdict::No;  // another anchor began
    if (equalsIgnoringCase(tag, "/a>")) return Verdict::No;            // the anchor closed
    return Verdict::None;
}

// ---- Map lines ------------------------------------------------------------

struct Span {
    std::size_t begin;
    std::size_t end;
};

std::vector<Span> wordSpans(std::string_view line)
{
    std::vector<Span> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isAsciiWhite(line[i])) ++i;
        if (i == line.size()) break;
        const std::size_t begin = i;
        while (i < line.size() && !isAsciiWhite(line[i])) ++i;
        words.push_back({begin, i});
    }
    return words;
}

std::optional<Span> wordSpan(std::size_t n, std::string_view line)
{
    const std::vector<Span> words = wordSpans(line);
    if (n >= words.size()) return std::nullopt;
    return words[n];
}

// The line with every word given a new text in one pass over the spans the
// words had before any of them changed, so that a new text holding blanks,
// or none at all, cannot move the others. A word without a text stays as it is.
std::string rebuilt(std::string_view line, const std::vector<Span>& words, const std::vector<std::optional<std::string>>& texts)
{
    std::string out;
    out.reserve(line.size() + 64);
    std::size_t done = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out.append(line.substr(done, words[i].begin - done));
        if (texts[i]) out.append(*texts[i]);
        else out.append(line.substr(words[i].begin, words[i].end - words[i].begin));
        done = words[i].end;
    }
    out.append(line.substr(done));
    return out;
}

std::string_view wordText(std::string_view line, const Span& s) { return line.substr(s.begin, s.end - s.begin); }

// An integer as "%d" reads it at the start of text (sign, digits); text is
// advanced past it. Nothing for a value outside the int range.
std::optional<long long> leadingInt(std::string_view& text)
{
    const Decimal read = readDecimal(text, {.sign = true, .limit = INT_MAX});
    if (read.digits == 0 || read.overflow) return std::nullopt;
    text.remove_prefix(read.length);
    const auto value = static_cast<long long>(read.magnitude);
    return read.negative ? -value : value;
}

bool takeChar(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// "x,y" at the start of text, as "%d,%d" reads it (what follows is ignored).
std::optional<std::pair<long long, long long>> leadingPair(std::string_view text)
{
    const std::optional<long long> x = leadingInt(text);
    if (!x || !takeChar(text, ',')) return std::nullopt;
    const std::optional<long long> y = leadingInt(text);
    if (!y) return std::nullopt;
    return std::make_pair(*x, *y);
}

// The distance between two points, cut to a whole number: the whole part of
// the square root of dx² + dy², found exactly in integers. The coordinates
// are within an int each, so the sum fits 66 bits and the root 34.
long long wholeDistance(std::pair<long long, long long> a, std::pair<long long, long long> b)
{
    __extension__ using Wide = unsigned __int128;
    const auto square = [](long long d) {
        const Wide magnitude = static_cast<Wide>(d < 0 ? -d : d);
        return magnitude * magnitude;
    };
    const Wide sum = square(a.first - b.first) + square(a.second - b.second);
    // The largest r with r * r <= sum, by halving [low, high).
    std::uint64_t low = 0;
    std::uint64_t high = std::uint64_t{1} << 34;
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (static_cast<Wide>(middle) * middle <= sum) low = middle;
        else high = middle;
    }
    return static_cast<long long>(low);
}

// A CERN coordinate word with its parentheses turned into blanks, which only
// pad it.
std::string unbracketed(std::string_view word)
{
    std::string out(word);
    for (char& c : out)
        if (c == '(' || c == ')') c = ' ';
    return out;
}

// core in the padding that unbracketed left around a word.
std::string inPadding(std::string_view padded, std::string_view core)
{
    const std::size_t first = padded.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string(padded) + std::string(core);
    const std::size_t last = padded.find_last_not_of(' ');
    return std::string(padded.substr(0, first)) + std::string(core) + std::string(padded.substr(last + 1));
}

bool isDefaultLine(std::string_view line) { return startsWithIgnoringCase(line, "default"); }
bool isCircleLine(std::string_view line) { return startsWithIgnoringCase(line, "circle"); }

// ---- Rewriting a map line -------------------------------------------------

// Hands the URL of an entry line to links as found in map, puts the entry's
// local reference in its place and converts the line to the layout asked for.
void followEntry(UrlRecord& map, std::string& line, LinkSink& links, int maptype)
{
    const bool cern = isCernLine(line);
    const std::size_t urlWord = cern ? countWords(line) - 1 : 1;
    const std::string url = getWord(urlWord, line);
    UrlText replacement;
    const LinkOutcome outcome = links.link(url, kLinkMapEntry, map, replacement);
    // A refused URL too long for the replacement to carry whole stays as
    // found: cut, it would name another URL.
    std::string_view value = replacement;
    if (outcome == LinkOutcome::Refused && url.size() > UrlText::capacity) value = url;
    replaceWord(urlWord, line, value);
    if (cern && maptype == 1) cernToNcsa(line);
    else if (!cern && maptype == 2) ncsaToCern(line);
}

}  // namespace

namespace {

// The look-ahead over the bytes the body's stream holds ready, which take in
// the next tags of almost every link: the tags are those the reader below
// would read. None when these bytes reach no verdict, the reader then reading
// on from the stream itself.
// What a look ahead found: the verdict, where the "<" of the tag that gave it
// stands, counted from where the look began, and whether every tag before
// that one ended at its ">".
struct Look {
    Verdict verdict = Verdict::None;
    off_t decidedAt = 0;
    bool plainTags = true;
};

// The look through what the stream holds ready, over at most `tags` tags.
Look lookInBuffer(std::string_view ahead, std::size_t tags = std::numeric_limits<std::size_t>::max())
{
    Look look;
    for (std::size_t at = 0; tags-- > 0;) {
        const std::size_t open = ahead.find('<', at);
        if (open == std::string_view::npos) return look;
        const std::string_view rest = ahead.substr(open + 1, kTagTextSize - 1);
        // find_first_of("><") by hand: the library's calls memchr for each byte.
        std::size_t length = 0;
        while (length < rest.size() && rest[length] != '>' && rest[length] != '<') ++length;
        if (length < rest.size()) ++length;
        else if (rest.size() < kTagTextSize - 1) return look;  // it may run on past these bytes
        look.verdict = verdictOf(rest.substr(0, length));
        if (look.verdict != Verdict::None) {
            look.decidedAt = static_cast<off_t>(open);
            return look;
        }
        if (rest[length - 1] != '>') look.plainTags = false;
        at = open + 1 + length;
    }
    return look;
}

// Most anchors close within a few tags: so many are looked through before
// the stream is asked where it stands.
constexpr std::size_t kQuickLookTags = 32;

// The last look of the scan under way, while a LookAheadScope lives: the
// verdict of the first deciding tag at or after `from`, whose "<" stands at
// `decidedAt` (the end of the body when no tag decides). When every tag
// between the two ended at its ">", a look from anywhere between them meets
// the same tags and so the same verdict: a page of thousands of <area> or
// <link> tags with no anchor after them is read ahead once, not once a link
// (20,000 such links took 6.6 s, reading the rest of the page for each).
struct LastLook {
    int scopes = 0;
    bool known = false;
    const std::FILE* body = nullptr;
    off_t from = 0;
    off_t decidedAt = 0;
    Verdict verdict = Verdict::None;

    bool answers(const std::FILE* stream, off_t at) const
    {
        return scopes > 0 && known && body == stream && from <= at && at <= decidedAt;
    }
    void keep(const std::FILE* stream, off_t at, const Look& look, bool decided)
    {
        known = scopes > 0 && look.plainTags;
        body = stream;
        from = at;
        decidedAt = decided ? at + look.decidedAt : std::numeric_limits<off_t>::max();
        verdict = look.verdict;
    }
};

LastLook lastLookAhead;

LastLook& lastLook() { return lastLookAhead; }

}  // namespace

LookAheadScope::LookAheadScope()
{
    ++lastLook().scopes;
    lastLook().known = false;
}

LookAheadScope::~LookAheadScope()
{
    --lastLook().scopes;
    lastLook().known = false;
}

bool anchorHasIsmap(UrlRecord* document)
{
    if (!document || !document->BodyFile) return false;
    std::FILE* body = document->BodyFile.get();
    // Without moving the stream: a seek makes it read its buffer again.
    const std::string_view ready = platform::peekBuffered(body);
    if (const Look quick = lookInBuffer(ready, kQuickLookTags); quick.verdict != Verdict::None)
        return quick.verdict == Verdict::Yes;

    // Telling where the stream stands moves nothing (and makes no system
    // call for a body: they are read from memory).
    const off_t start = ftello(body);
    if (start < 0) return false;
    LastLook& last = lastLook();
    if (last.answers(body, start)) return last.verdict == Verdict::Yes;

    if (const Look look = lookInBuffer(ready); look.verdict != Verdict::None) {
        last.keep(body, start, look, true);
        return look.verdict == Verdict::Yes;
    }

    Look look;
    std::string segment;
    std::string tag;
    while (look.verdict == Verdict::None) {
        if (platform::readStreamLine(body, segment, kLookAheadSegment, '<', '<') == 0) break;
        if (segment.back() != '<') continue;
        const off_t open = ftello(body) - 1;
        // The tag as the scanner would read it, so that an image with a long
        // alt text is still seen whole; it also ends at a "<" that begins
        // another tag.
        if (platform::readStreamLine(body, tag, kTagTextSize, '>', '<') == 0) {
            look.plainTags = false;
            break;
        }
        look.verdict = verdictOf(tag);
        if (look.verdict != Verdict::None) look.decidedAt = open - start;
        else if (tag.back() != '>') look.plainTags = false;
    }
    last.keep(body, start, look, look.verdict != Verdict::None);

    // Back to where the scanner stands; this also clears the end-of-file
    // mark the look-ahead may have set.
    fseeko(body, start, SEEK_SET);
    return look.verdict == Verdict::Yes;
}

MapLine rewriteMapLine(std::string_view line, UrlRecord& map, LinkSink& links, int maptype)
{
    MapLine read{MapLine::Kind::Copied, std::string(line)};
    if (isCommentLine(line) || countWords(line) < 2) return read;
    if (line.find('<') != std::string_view::npos) {
        read.kind = MapLine::Kind::Page;
        return read;
    }
    read.kind = MapLine::Kind::Entry;
    followEntry(map, read.text, links, maptype);
    return read;
}

std::size_t countWords(std::string_view line) { return wordSpans(line).size(); }

std::string getWord(std::size_t n, std::string_view line)
{
    const std::optional<Span> s = wordSpan(n, line);
    return s ? std::string(wordText(line, *s)) : std::string();
}

void replaceWord(std::size_t n, std::string& line, std::string_view text)
{
    const std::optional<Span> s = wordSpan(n, line);
    if (s) line.replace(s->begin, s->end - s->begin, text);
}

bool isCommentLine(std::string_view line)
{
    const std::string_view rest = trimAsciiWhite(line);
    return rest.empty() || rest.front() == '#';
}

bool isCernLine(std::string_view line)
{
    const std::optional<Span> s = wordSpan(1, line);
    return s && line[s->begin] == '(';
}

void cernToNcsa(std::string& line)
{
    if (isDefaultLine(line)) return;
    const std::vector<Span> words = wordSpans(line);
    const std::size_t n = words.size();
    if (n < 3) return;  // no pair to put the URL in front of
    const std::string url(wordText(line, words[n - 1]));

    std::vector<std::optional<std::string>> texts(n);
    for (std::size_t i = 1; i + 1 < n; ++i) texts[i] = unbracketed(wordText(line, words[i]));

    if (isCircleLine(line)) {
        // circle (cx,cy) r URL: the radius becomes a point on the edge.
        if (n < 4) return;
        std::string_view radiusText = trimAsciiWhite(*texts[2]);
        const auto centre = leadingPair(trimAsciiWhite(*texts[1]));
        const std::optional<long long> radius = leadingInt(radiusText);
        if (!centre || !radius) return;
        texts[2] = inPadding(*texts[2], std::to_string(centre->first + *radius) + "," + std::to_string(centre->second));
    }

    // The URL leaves the end and goes in front of the first pair.
    texts[n - 1] = std::string();
    texts[1] = inPadding(*texts[1], url + " " + std::string(trimAsciiWhite(*texts[1])));
    line = rebuilt(line, words, texts);
}

void ncsaToCern(std::string& line)
{
    if (isDefaultLine(line)) return;
    const std::vector<Span> words = wordSpans(line);
    const std::size_t n = words.size();
    if (n < 2) return;
    const std::string url(wordText(line, words[1]));

    std::vector<std::optional<std::string>> texts(n);
    // Appended, not "(" + std::string(...): GCC 12 at -O2 takes a literal put
    // before a temporary string for an overlapping copy (a false -Wrestrict).
    for (std::size_t i = 2; i < n; ++i) texts[i] = std::string("(").append(wordText(line, words[i])).append(")");

    if (isCircleLine(line)) {
        // circle URL cx,cy ex,ey: the point on the edge becomes the radius,
        // cut to a whole number.
        if (n < 4) return;
        const auto centre = leadingPair(wordText(line, words[2]));
        const auto edge = leadingPair(wordText(line, words[3]));
        if (!centre || !edge) return;
        texts[3] = std::to_string(wholeDistance(*centre, *edge));
    }

    // The URL leaves its place and goes to the end.
    texts[1] = std::string();
    line = rebuilt(line, words, texts) + " " + url;
}
