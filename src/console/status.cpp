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

std::string safeForTerminal(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 32 && c != '\t' && c != '\n' && c != '\r') || b == 127) c = '?';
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
