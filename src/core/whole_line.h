#pragma once
// readWholeLine: one line of text however it arrives, from a reader that
// gives it in pieces (a file, a connection read a byte at a time). The part
// of a line beyond what the caller keeps is read and dropped, never left to
// be taken for a line of its own: a header or rule line cut at a limit must
// not smuggle its tail in as the next line.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>

// Reads into piece the next part of a line: at most limit characters, ending
// after a line feed; what it returns is the size of piece, 0 at the end.
using LinePieceReader = std::function<std::size_t(std::string& piece, std::size_t limit)>;

inline constexpr std::size_t kWholeLineKept = std::numeric_limits<std::size_t>::max();

// Reads one line into line, its line feed included, keeping its first kept
// characters; the size kept, 0 at the end of the data. A short piece without
// a line feed ends the line while it is being kept (the data ended there);
// once the rest is being dropped, only a line feed or the end does.
std::size_t readWholeLine(const LinePieceReader& readPiece, std::size_t pieceLimit, std::string& line,
                          std::size_t kept = kWholeLineKept);
