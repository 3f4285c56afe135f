#pragma once
// The file types the mirror knows: 29 rows of extensions and content
// subtypes, the first alternative of a row being its canonical extension.
// Row 0 is HTML; the first matching row wins.

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 29> FileTypeTable = {
    "html|htm|shtml|phtml", "|text|txt|doc|plain", "gif", "jpg|jpeg", "pcx",
    "tif|tiff|x-tiff", "bmp|xbm|x-xbm", "rgb|x-rgb", "pict|x-pict", "wav|wave",
    "mod", "au", "snd", "avi", "fli",
    "mpeg|mpg", "mov|movie|qt|quicktime", "ps|eps|ai|postscript", "tex|latex", "dvi",
    "rtf", "ppt", "tar", "zip", "arc",
    "z", "gz|tgz", "lzh", "lha",
};
inline constexpr int kFileTypeHtml = 0;

// The row of the text after the last "." or "/" of text (a file name, a
// path or a content type), compared ignoring case; -1 when no row has it.
int classifyFileType(std::string_view text);
