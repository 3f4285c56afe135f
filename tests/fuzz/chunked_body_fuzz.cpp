// Chunked bodies read from any bytes, whole or cut in pieces anywhere.
//
// Properties: the reader ends in the same state with the same body however
// the bytes are cut (the first byte of the input chooses the piece size);
// the body is never longer than the bytes; and the input itself, written as
// a chunked body in chunks of that size with an extension and a trailer,
// reads back whole, using every byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/chunked_body.h"

namespace {

struct Read {
    std::string body;
    ChunkedBody::State state;
    std::size_t used = 0;
};

Read readInPieces(std::string_view raw, std::size_t piece)
{
    ChunkedBody chunks;
    Read read;
    const auto take = [&](std::string_view bytes) {
        read.body.append(bytes);
        return true;
    };
    for (std::size_t at = 0; at < raw.size() && !chunks.done() && !chunks.bad(); at += piece) {
        const std::string_view part = raw.substr(at, piece);
        const std::size_t used = chunks.feed(part, take);
        read.used += used;
        if (used < part.size()) break;
    }
    read.state = chunks.state();
    return read;
}

std::string encoded(std::string_view body, std::size_t chunk)
{
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view part = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zX", part.size());
        out.append(size).append(";ext=1\r\n").append(part).append("\r\n");
    }
    return out + "0\r\nTrailer: dropped\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    const std::size_t piece = input.empty() ? 1 : 1 + static_cast<unsigned char>(input.front()) % 7;

    const Read whole = readInPieces(input, input.size() + 1);
    const Read cut = readInPieces(input, piece);
    FUZZ_CHECK(whole.state == cut.state);
    FUZZ_CHECK(whole.body == cut.body);
    FUZZ_CHECK(whole.body.size() <= input.size());
    if (whole.state == ChunkedBody::State::Done) FUZZ_CHECK(whole.used == cut.used);

    const std::string framed = encoded(input, piece * 3);
    const Read back = readInPieces(framed, piece);
    FUZZ_CHECK(back.state == ChunkedBody::State::Done);
    FUZZ_CHECK(back.body == input);
    FUZZ_CHECK(back.used == framed.size());
    return 0;
}
