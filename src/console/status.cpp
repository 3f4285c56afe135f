#include "console/status.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/settings.h"
#include "platform/terminal.h"

namespace {

constexpr std::size_t kWholeLine = 75;  // prefix and text up to this are shown whole
constexpr std::size_t kShownEnd = 30;   // characters kept at each end of a long text
constexpr std::string_view kLogPrefix = "    ";  // before the label of a logged link
constexpr std::string_view kSelfReference = "(self reference)";  // shown for an empty link
constexpr std::string_view kLineEnd = "\n\r";
// Room for a shown line with a prefix of up to 100 bytes.
constexpr std::size_t kLineRoom = 100 + kWholeLine + kSelfReference.size() + 2;

const char* logLabel(int kind)
{
    switch (kind) {
    case 1: return "LINK:     ";
    case 2: return "IMAGE:    ";
    case 3: return "MAP LINK: ";
    case 4: return "CGI:      ";
    case 5: return "LINK:     ";
    case 7:
    case 8: return "RESOURCE: ";
    default: return "UNKNOWN:  ";
    }
}

template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    unsigned minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, minimum = 0x10000;
    if (length == 0 || text.size() < length) return 0;
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool isC1Control(unsigned code) { return code >= 0x80 && code <= 0x9F; }

}  // namespace

namespace {

// Printable ASCII, tab, line feed and carriage return: the bytes that go to
// the screen as they are with no further look.
bool plainByte(unsigned char b) { return (b >= 32 && b < 127) || b == '\t' || b == '\n' || b == '\r'; }

// The length of the start of text that goes to the screen unchanged. Every
// link found is shown, so the bytes are first taken eight at a time while
// all are printable ASCII: this cut the check of a link's line from ~420 to
// ~140 instructions. The byte loop settles the word that holds anything else.
std::size_t plainLength(std::string_view text)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    // Whether some byte of word is below n (n at most 0x80): exact, as no
    // byte at or above n borrows from the next.
    const auto anyBelow = [](std::uint64_t word, std::uint64_t n) {
        return ((word - n * kOnes) & ~word & kHighBits) != 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & kHighBits) != 0 || anyBelow(word, 0x20) || anyBelow(word ^ (0x7F * kOnes), 1)) break;
    }
    while (i < text.size() && plainByte(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

void appendSafeForTerminal(std::string& out, std::string_view text)
{
    // Terminals obey C1 controls (0x9B starts an escape sequence on some) as
    // well as C0 ones, whether they come as single bytes or in UTF-8; any
    // other UTF-8 text, accented letters and the euro sign among it, and
    // single bytes above 0x9F are shown as they are.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t plain = i + plainLength(text.substr(i));
        out.append(text, i, plain - i);
        i = plain;
        if (i == text.size()) break;
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back('?');
            ++i;
        } else if (const std::size_t length = utf8SequenceLength(text.substr(i)); length > 0) {
            const unsigned code = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if (length == 2 && isC1Control(code))
                out.push_back('?');
            else
                out.append(text.substr(i, length));
            i += length;
        } else {
            out.push_back(isC1Control(b) ? '?' : text[i]);
            ++i;
        }
    }
}

}  // namespace

std::string safeForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendSafeForTerminal(out, text);
    return out;
}

void clearScreen()
{
    platform::termClearScreen();
    platform::termFlush();
}

void showLine(std::string_view prefix, std::string_view text)
{
    std::string safeCopy;
    // Most texts (every link's) are plain already and are shown as they are.
    std::string_view safe = text;
    if (plainLength(text) != text.size()) {
        appendSafeForTerminal(safeCopy, text);
        safe = safeCopy;
    }
    // The parts of the line, at most kWholeLine bytes and the longest
    // filler after the prefix: put together on the stack, a line is made for
    // every link without a string of its own.
    std::string_view parts[4] = {prefix};
    if (prefix.size() + safe.size() <= kWholeLine) {
        parts[1] = safe;
        if (safe.empty()) parts[1] = kSelfReference;
    } else {
        parts[1] = safe.substr(0, kShownEnd);
        parts[2] = "...";
        parts[3] = safe.substr(safe.size() - std::min(safe.size(), kShownEnd));
    }
    char line[kLineRoom];
    std::size_t used = 0;
    for (const std::string_view part : parts) {
        if (used + part.size() + kLineEnd.size() > sizeof line) {
            // A prefix longer than any the program shows: a string then.
            std::string whole;
            for (const std::string_view p : parts) whole += p;
            whole += kLineEnd;
            platform::termWrite(whole);
            return;
        }
        if (part.empty()) continue;  // an unused part has no text to copy from
        std::memcpy(line + used, part.data(), part.size());
        used += part.size();
    }
    std::memcpy(line + used, kLineEnd.data(), kLineEnd.size());
    platform::termWrite(std::string_view(line, used + kLineEnd.size()));
}

void logLine(int kind, std::string_view text)
{
    platform::termClearToEol();
    if (kind == kLogPlain) {
        std::string line;
        appendSafeForTerminal(line, text);
        line += "\n\r";
        platform::termWrite(line);
    } else {
        char prefix[kLogPrefix.size() + 16];
        const std::string_view label = logLabel(kind);
        std::memcpy(prefix, kLogPrefix.data(), kLogPrefix.size());
        std::memcpy(prefix + kLogPrefix.size(), label.data(), label.size());
        showLine(std::string_view(prefix, kLogPrefix.size() + label.size()), text);
    }
    platform::termFlush();
}

void showCurrentUrl(std::string_view url, std::string_view localFile)
{
    showLine("Current URL: ", url);
    if (!storesDocuments()) platform::termWrite("\n\r");
    else showLine("Local File:  ", localFile);
    platform::termFlush();
}

namespace {

// The numbers below are written as printf's "%.0f" and "%.2f" would write
// them, without its floating-point formatting (it showed in the profile: a
// count for every block read): count / 1024 and count / 1048576 are exact in
// a double, so the rounding printf does, to nearest with a tie to the even
// digit, can be done on the integers themselves.
constexpr long kExactCounts = 1L << 53;

void appendNumber(std::string& out, long value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// value / divisor rounded to the nearest whole number, a tie to the even one.
long roundedQuotient(long value, long divisor)
{
    const long quotient = value / divisor;
    const long twice = 2 * (value % divisor);
    return twice > divisor || (twice == divisor && quotient % 2 != 0) ? quotient + 1 : quotient;
}

}  // namespace

std::string byteAmount(long count)
{
    std::string out;
    if (count <= 1023) {
        appendNumber(out, count);
        out += " bytes";
        return out;
    }
    if (count >= kExactCounts) {
        const double k = static_cast<double>(count) / 1024;
        return format("%.2f Mbytes", k / 1024);
    }
    if (count < 1024L * 1024) {
        appendNumber(out, roundedQuotient(count, 1024));
        out += " Kbytes";
        return out;
    }
    const long hundredths = roundedQuotient(count * 100, 1024L * 1024);
    appendNumber(out, hundredths / 100);
    out += '.';
    out += static_cast<char>('0' + hundredths % 100 / 10);
    out += static_cast<char>('0' + hundredths % 10);
    out += " Mbytes";
    return out;
}

void showByteCount(int mode, long count)
{
    std::string out = mode == 0 ? "Reading: " : mode == 1 ? "File size: " : "";
    out += byteAmount(count);
    out += "    \r";
    if (mode != 0) out += "\n\r";
    platform::termWrite(out);
    platform::termFlush();
}

namespace {

// x (0 <= x < 1e9) rounded to the nearest whole number, a tie to the even
// one: what nearbyint gives in the default rounding mode, without the maths
// library, which the program would map into memory for this alone.
long nearestTieToEven(double x)
{
    long whole = static_cast<long>(x);
    const double rest = x - static_cast<double>(whole);
    if (rest > 0.5 || (rest == 0.5 && (whole & 1) != 0)) ++whole;
    return whole;
}

}  // namespace

void showProgress(double percentage)
{
    platform::termClearToEol();
    // "%3.0f": the figure rounded to nearest, a tie to even, as nearbyint
    // does in the default rounding mode. What the crawl never passes (a
    // negative, huge or undefined figure) is left to printf.
    if (percentage >= 0 && percentage < 1e9 && !std::signbit(percentage)) {
        char line[32] = "Processing: ";
        char* digits = line + 12;
        char number[16];
        const long rounded = nearestTieToEven(percentage);
        const auto end = std::to_chars(number, number + sizeof number, rounded).ptr;
        const auto length = static_cast<std::size_t>(end - number);
        for (std::size_t pad = length; pad < 3; ++pad) *digits++ = ' ';
        std::memcpy(digits, number, length);
        digits += length;
        std::memcpy(digits, "%\r", 2);
        platform::termWrite(std::string_view(line, static_cast<std::size_t>(digits + 2 - line)));
    } else {
        platform::termWrite(format("Processing: %3.0f%%\r", percentage));
    }
    platform::termFlush();
}

void showDepthStatus(long depth, long atDepth, long hypertext, long images, long maps)
{
    clearScreen();
    std::string out = format("Current Depth: %ld", depth + 1);
    if (settings.restrictdepth != 0) out += format(" (%ld max)", static_cast<long>(settings.restrictdepth));
    out += "\n\r";
    out += format("Links at current depth: %ld", atDepth);
    out += "\n\r";
    out += format("Total links remaining:  %ld", hypertext + images + maps);
    out += "\n\r\n\r";
    platform::termWrite(out);
    platform::termFlush();
}
