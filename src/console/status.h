#pragma once
// The status display and the screen log. Every complete line ends in "\n\r";
// progress lines end in a bare "\r" and are overwritten by what follows.
// Texts that come from outside (URLs, link texts, header values) are shown
// with their control bytes as "?", so a crafted one cannot drive the terminal.

#include <string>
#include <string_view>

// Screen-log kinds: -1 plain text; 1 link, 2 image, 3 map link, 4 CGI, 5 link;
// any other value is shown as UNKNOWN.
inline constexpr int kLogPlain = -1;

void clearScreen();
void showLine(std::string_view prefix, std::string_view text);
void logLine(int kind, std::string_view text);
void showCurrentUrl(std::string_view url, std::string_view localFile);
// mode 0: "Reading:" while data arrives; 1: "File size:" once at the end.
void showByteCount(int mode, long count);
void showProgress(double percentage);
void showDepthStatus(long depth, long atDepth, long hypertext, long images, long maps);

// The amount as the byte counter shows it: "1023 bytes", "2 Kbytes", "1.00 Mbytes".
std::string byteAmount(long count);
// text with every control byte other than tab, line feed and carriage return
// (bytes below 32, and 127) replaced by "?".
std::string safeForTerminal(std::string_view text);
