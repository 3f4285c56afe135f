/*
 * Decodes a chunked body with a state machine that can stop at any byte and go on with the next
 * piece. feed moves from a size line to its data, to the line end after it and back to a size
 * line, until a size of 0 leads to the trailer, whose blank line ends the body. The state, the
 * unfinished line and the count of data bytes left live in the object between calls; Done and Bad
 * are final.
 */
#include "http/chunked_body.h"

#include <algorithm>

#include "http/header_block.h"
#include "http/receive.h"
#include "platform/ascii.h"

namespace {

// A chunk size has at most this many hex digits: one more could pass what
// a 64-bit count holds.
constexpr std::size_t kMostSizeDigits = 15;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size a chunk's line gives: hex digits, then blanks, an extension
// after ';' or nothing. -1 for anything else.
std::int64_t chunkSize(std::string_view line)
{
    line = trimAsciiWhite(line.substr(0, line.find(';')));
    if (line.empty() || line.size() > kMostSizeDigits) return -1;
    std::int64_t size = 0;
    for (const char c : line) {
        const int digit = hexValue(c);
        if (digit < 0) return -1;
        // "1a" gives 1, then 1 * 16 + 10 = 26.
        size = size * 16 + digit;
    }
    return size;
}

}  // namespace

bool ChunkedBody::readLine(std::string_view raw, std::size_t& at)
{
    const std::size_t end = raw.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? raw.size() : end;
    // line_ may hold the start of this line from earlier pieces, so the limit covers the whole
    // line, however it was cut.
    const std::size_t room = kHeaderLineLimit - std::min(kHeaderLineLimit, line_.size());
    if (stop - at > room) {
        state_ = State::Bad;
        at = raw.size();
        return false;
    }
    line_.append(raw.substr(at, stop - at));
    at = end == std::string_view::npos ? raw.size() : end + 1;
    return end != std::string_view::npos;
}

void ChunkedBody::endSizeLine()
{
    left_ = chunkSize(line_);
    if (left_ < 0) state_ = State::Bad;
    else state_ = left_ == 0 ? State::Trailer : State::Data;
}

void ChunkedBody::endTrailerLine()
{
    trailerBytes_ += line_.size() + 1;
    // The blank line is tested first, so it ends the body even when it takes the trailer past its
    // limit.
    if (trimAsciiWhite(line_).empty()) state_ = State::Done;
    else if (trailerBytes_ > kHeaderBlockLimit) state_ = State::Bad;
}

std::size_t ChunkedBody::feed(std::string_view raw, const Take& take, const Admit& admit)
{
    std::size_t at = 0;
    while (at < raw.size() && state_ != State::Done && state_ != State::Bad) {
        if (state_ == State::Data) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(raw.size() - at)));
            const bool more = take(raw.substr(at, n));
            at += n;
            left_ -= static_cast<std::int64_t>(n);
            // Set before take's answer is looked at, so the state matches the bytes used even when
            // reading stops here.
            if (left_ == 0) state_ = State::DataEnd;
            if (!more) return at;
            continue;
        }
        // An unfinished line stays in line_ for the next call.
        if (!readLine(raw, at)) break;
        const State was = state_;
        if (was == State::Size) {
            endSizeLine();
            if (state_ == State::Data && admit && !admit(left_)) {
                line_.clear();
                return at;
            }
        } else if (was == State::DataEnd) {
            // The line end after a chunk's data, and nothing else.
            state_ = trimAsciiWhite(line_).empty() ? State::Size : State::Bad;
        } else {
            endTrailerLine();
        }
        line_.clear();
    }
    return at;
}
