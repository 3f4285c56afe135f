#pragma once
// Character references in HTML attribute values. A link in a page is the
// attribute's text with its references decoded ("q.html?a=1&amp;b=2" asks
// for "q.html?a=1&b=2"), and a link written back into a page is encoded
// again, so that the copy reads as the same value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value of an attribute with its character references decoded as a
// browser decodes them there:
// - "&#N;" and "&#xH;" (the ";" may be missing) become the code point in
//   UTF-8; zero, a surrogate or one above U+10FFFF becomes U+FFFD, and
//   0x80 to 0x9F are read as windows-1252, as browsers do;
// - "&name;" becomes its character for the names links carry (the markup
//   characters, the Latin-1 letters and signs, a few punctuation names);
// - a name that may stand without ";" (amp, lt, gt, quot, nbsp, the Latin-1
//   ones) is decoded without it unless "=" or a letter or digit follows,
//   so that "?a=1&copy=2" stays as written;
// - anything else, a lone "&" included, stays as it is.
std::string decodeAttributeValue(std::string_view value);

// The same, and for each byte of the result the offset in value of the
// byte or reference it came from; origin gets one entry more, value's size,
// so that a range [a, b) of the result came from [origin[a], origin[b]).
std::string decodeAttributeValue(std::string_view value, std::vector<std::size_t>& origin);

// text written as the value of an attribute quoted with quote ('"' or '\''):
// "&" as "&amp;", the quote as "&quot;" or "&#39;", "<" and ">" as "&lt;" and
// "&gt;" (the tag scanner ends a tag at its first ">"). Every other byte is
// kept, so decodeAttributeValue gives text back.
std::string encodeAttributeValue(std::string_view text, char quote = '"');

// Appends code point in UTF-8; U+FFFD in place of a surrogate or one above
// U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t codePoint);
