#pragma once
// A chunked body read as it arrives, in pieces cut anywhere: the data of
// each chunk handed on, the size lines (and their extensions), the line
// ends and the trailer lines read and dropped. Every line is bounded, and
// so is the whole trailer, so a server cannot make the reader hold more
// than a header block's worth of what is not body.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ChunkedBody {
public:
    enum class State { Size, Data, DataEnd, Trailer, Done, Bad };

    // Takes body bytes; false when no more are wanted (reading stops).
    using Take = std::function<bool(std::string_view)>;
    // Asked with each chunk's size before its data: false refuses it (it
    // would pass a bound), which ends the reading as take's false does.
    using Admit = std::function<bool(std::int64_t)>;

    // Reads raw from where the last piece ended. The bytes of raw it used;
    // fewer than its size once the body ended (the rest follows the body),
    // went bad, or take or admit said no.
    std::size_t feed(std::string_view raw, const Take& take, const Admit& admit = {});

    State state() const { return state_; }
    bool done() const { return state_ == State::Done; }
    bool bad() const { return state_ == State::Bad; }

private:
    // Adds to the line being read; true once it ended (its '\n' taken).
    bool readLine(std::string_view raw, std::size_t& at);
    void endSizeLine();
    void endTrailerLine();

    State state_ = State::Size;
    std::string line_;
    std::int64_t left_ = 0;
    std::size_t trailerBytes_ = 0;
};
