#pragma once
// An HTTP request as the server reads it: the request line and the header
// fields of the block that ends with an empty line. Bodies are never read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serve {

struct Request {
    std::string method;
    std::string target;   // as sent: "/a/b.html?q", or "http://host/a/b.html"
    std::string version;  // "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first field of this name (any letter case), without
    // the blanks around it.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Where the header block in the bytes received so far ends, just past its
// empty line (CR LF or a bare LF both end a line); npos while it is incomplete.
std::size_t headEnd(std::string_view received);

// The request in a header block, or nullopt for one that is no HTTP request:
// not three words on the first line, a method that is not upper-case
// letters, a version that is not HTTP/n.n, or a target with blanks or
// control characters.
std::optional<Request> parseRequest(std::string_view head);

// The first line of a header block with control characters shown as "?" and
// cut to a sensible length: what the access log may show of any request.
std::string printableRequestLine(std::string_view head);

}  // namespace serve
