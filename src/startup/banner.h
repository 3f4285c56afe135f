#pragma once
// The start-up banner: the program name in block letters, its identity and
// two notice lines.

#include <string>

// The banner text, every line ended by "\n\r".
std::string bannerText();
// Writes the banner to the console and flushes.
void showBanner();
