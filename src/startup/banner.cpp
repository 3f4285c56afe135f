/*
 * Composes the banner one screen row at a time from fixed letter bitmaps, appends the text lines,
 * and sends the result to the terminal in a single write.
 */
#include "startup/banner.h"

#include <array>
#include <string_view>

#include "core/settings.h"
#include "platform/terminal.h"

namespace {

// A glyph given fewer strings still compiles: its missing rows are empty, and the letters after it
// shift left there.
constexpr int kGlyphRows = 6;
using Glyph = std::array<std::string_view, kGlyphRows>;

// Every row of a glyph has its glyph's width, so the letters line up.
constexpr Glyph kQ = {" #### ", "#    #", "#    #", "#  # #", "#   # ", " ### #"};
constexpr Glyph kU = {"#    #", "#    #", "#    #", "#    #", "#    #", " #### "};
constexpr Glyph kI = {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "#####"};
constexpr Glyph kL = {"#     ", "#     ", "#     ", "#     ", "#     ", "######"};
constexpr Glyph kM = {"#     #", "##   ##", "# # # #", "#  #  #", "#     #", "#     #"};
constexpr Glyph kE = {"######", "#     ", "##### ", "#     ", "#     ", "######"};
constexpr Glyph kR = {"##### ", "#    #", "#    #", "##### ", "#   # ", "#    #"};

// Pointers let the repeated L and E share one glyph; a changed word needs its letter count changed
// here too.
constexpr std::array<const Glyph*, 9> kName = {&kQ, &kU, &kI, &kL, &kL, &kM, &kE, &kR, &kE};

}  // namespace

std::string bannerText()
{
    std::string out;
    for (int row = 0; row < kGlyphRows; ++row) {
        std::string line = " ";
        for (const Glyph* g : kName) {
            line += (*g)[static_cast<std::size_t>(row)];
            line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // The top row is 71 characters: 1 leading blank, 54 of glyphs, 8 gaps of 2, the ninth gap
        // trimmed.
        out += line + "\n\r";
    }
    out += std::string(" ") + settings.programid + "\n\r";
    out += " A World Wide Web Mirroring and Mapping Tool\n\r";
    out += " While it runs, press ? for the key commands.\n\r";
    out += "\n\r";
    return out;
}

void showBanner()
{
    platform::termWrite(bannerText());
    platform::termFlush();
}
