#include "core/whole_line.h"

std::size_t readWholeLine(const LinePieceReader& readPiece, std::size_t pieceLimit, std::string& line,
                          std::size_t kept)
{
    line.clear();
    std::string piece;
    bool dropping = false;
    for (;;) {
        const std::size_t n = readPiece(piece, pieceLimit);
        if (n == 0) break;
        if (line.size() < kept) line.append(piece, 0, kept - line.size());
        if (piece.back() == '\n') break;
        if (!dropping && n < pieceLimit) break;
        dropping = line.size() >= kept;
    }
    return line.size();
}
