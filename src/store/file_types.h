#pragma once
// The file types the mirror knows: rows of extensions and content subtypes,
// the first alternative of a row being its canonical extension. Row 0 is
// HTML; the first matching row wins. An alternative with a "/" is a whole
// media type: no file name matches it, and a media type matches it before
// its subtype is looked at (audio/mpeg is an mp3, video/mpeg an mpeg).

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 48> FileTypeTable = {
    "html|htm|shtml|phtml", "|text|txt|doc|plain|py", "gif", "jpg|jpeg", "pcx",
    "tif|tiff|x-tiff", "bmp|xbm|x-xbm", "rgb|x-rgb", "pict|x-pict", "wav|wave",
    "mod", "au", "snd", "avi", "fli",
    "mpeg|mpg", "mov|movie|qt|quicktime", "ps|eps|ai|postscript", "tex|latex", "dvi",
    "rtf", "ppt", "tar", "zip", "arc",
    "z", "gz|tgz", "lzh", "lha",
    // The types of today's pages, their requisites and their media.
    "png|x-png", "svg|svg+xml", "webp", "avif", "ico|x-icon|vnd.microsoft.icon",
    "css", "js|mjs|javascript|x-javascript|ecmascript", "json", "xml", "pdf",
    "woff|font-woff|x-font-woff", "woff2|font-woff2", "ttf|x-font-ttf", "otf|x-font-otf|opentype", "mp4|m4v",
    "webm", "mp3|audio/mpeg", "ogg|oga|ogv", "wasm",
};
inline constexpr int kFileTypeHtml = 0;

// The row of the text after the last "." or "/" of text (a file name or a
// path), compared ignoring case; -1 when no row has it.
int classifyFileType(std::string_view text);

// The row of a media type ("text/css", "image/svg+xml", without parameters):
// a row naming the whole type, else the row of its subtype, the text after
// its "/" (dots included: image/vnd.microsoft.icon); -1 when no row has it.
int classifyMediaType(std::string_view type);
