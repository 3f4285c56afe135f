#pragma once
// Basic authentication on the server's side: whether an Authorization value
// carries the expected user name and password.

#include <optional>
#include <string>
#include <string_view>

namespace serve {

// The bytes of standard Base64 text, padding optional; nullopt for any
// character outside the alphabet or a length no encoding has.
std::optional<std::string> decodeBase64(std::string_view text);

// Whether an Authorization header value ("Basic <base64>", the scheme in any
// letter case) decodes to exactly credentials ("user:password"). The
// comparison takes the same time wherever the first difference is, so
// answers do not tell how much of a guess was right.
bool carriesCredentials(std::string_view authorization, std::string_view credentials);

}  // namespace serve
