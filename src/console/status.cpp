#include "console/status.h"

#include <cstdio>

#include "platform/terminal.h"
#include "startup/settings.h"

namespace {

constexpr std::size_t kWholeLine = 75;  // prefix and text up to this are shown whole
constexpr std::size_t kShownEnd = 30;   // characters kept at each end of a long text

const char* logLabel(int kind)
{
    switch (kind) {
    case 1: return "LINK:     ";
    case 2: return "IMAGE:    ";
    case 3: return "MAP LINK: ";
    case 4: return "CGI:      ";
    case 5: return "LINK:     ";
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

std::string safeForTerminal(std::string_view text)
{
    // Terminals obey C1 controls (0x9B starts an escape sequence on some) as
    // well as C0 ones, whether they come as single bytes or in UTF-8; any
    // other UTF-8 text, accented letters and the euro sign among it, and
    // single bytes above 0x9F are shown as they are.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            const bool control = (b < 32 && b != '\t' && b != '\n' && b != '\r') || b == 127;
            out.push_back(control ? '?' : text[i]);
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
    return out;
}

void clearScreen()
{
    platform::termClearScreen();
    platform::termFlush();
}

void showLine(std::string_view prefix, std::string_view text)
{
    const std::string safe = safeForTerminal(text);
    std::string line(prefix);
    if (prefix.size() + safe.size() <= kWholeLine) {
        line += safe;
        if (safe.empty()) line += "(self reference)";
    } else {
        line += safe.substr(0, kShownEnd);
        line += "...";
        line += safe.substr(safe.size() - std::min(safe.size(), kShownEnd));
    }
    line += "\n\r";
    platform::termWrite(line);
}

void logLine(int kind, std::string_view text)
{
    platform::termClearToEol();
    if (kind == kLogPlain) {
        platform::termWrite(safeForTerminal(text) + "\n\r");
    } else {
        showLine(std::string("    ") + logLabel(kind), text);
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

std::string byteAmount(long count)
{
    if (count <= 1023) return format("%ld bytes", count);
    const double k = static_cast<double>(count) / 1024;
    if (k < 1024) return format("%.0f Kbytes", k);
    return format("%.2f Mbytes", k / 1024);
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

void showProgress(double percentage)
{
    platform::termClearToEol();
    platform::termWrite(format("Processing: %3.0f%%\r", percentage));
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
