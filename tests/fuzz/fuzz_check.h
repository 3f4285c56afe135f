#pragma once
// What a fuzz target asserts of a parser's results. A broken property
// aborts with the property and the input, so that libFuzzer keeps the input
// as a crash and the corpus run fails on it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void failed(const char* property, const char* file, int line, std::string_view input)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\ninput (%zu bytes): ", file, line, property, input.size());
    for (const char c : input) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && u != '\\')
            std::fputc(u, stderr);
        else
            std::fprintf(stderr, "\\x%02x", u);
    }
    std::fputc('\n', stderr);
    std::abort();
}

// True when part is a view into whole (an empty view anywhere counts).
inline bool within(std::string_view part, std::string_view whole)
{
    if (part.empty()) return true;
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace fuzz

// The input under test must be in scope as `input` (a std::string_view).
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::failed(#condition, __FILE__, __LINE__, input))
