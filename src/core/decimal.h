#pragma once
// readDecimal: the one reader of decimal numbers in text (ports, sizes,
// status codes, lengths, dates, coordinates, addresses, typed numbers). It
// reads an optional sign and the digits at the start of the text, never a
// blank, and tells how far it read, so each caller states what may follow
// and what range it takes. The value never overflows: beyond the limit it
// stays at the limit and the reading says so.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

struct DecimalRules {
    // Whether one '+' or '-' may come before the digits.
    bool sign = false;
    // Digits past this many are not read (they are left as text that follows).
    std::size_t maxDigits = std::numeric_limits<std::size_t>::max();
    // The largest magnitude kept; a larger one is held here, with overflow set.
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
};

struct Decimal {
    std::uint64_t magnitude = 0;
    bool negative = false;
    // The digits stood for more than the limit.
    bool overflow = false;
    // Digits read; 0 when the text starts with none (then nothing is read).
    std::size_t digits = 0;
    // Characters read, the sign included; 0 when no digit was read.
    std::size_t length = 0;

    // Whether the number is all of text.
    bool isAllOf(std::string_view text) const { return digits > 0 && length == text.size(); }
};

Decimal readDecimal(std::string_view text, DecimalRules rules = {});
