#pragma once
// Base64 (RFC 2045 alphabet, "=" padding, no line breaks): the form in which
// Basic-authentication credentials are stored and sent.

#include <string>
#include <string_view>

// Writes the Base64 form of text's bytes into out (replacing its content) and
// returns the number of digits written before the padding, that is ceil(8n/6)
// for n input bytes. Empty input gives empty output.
int base64Encode(std::string_view text, std::string& out);
