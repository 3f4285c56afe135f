#pragma once
// What the lines of a response's header block say, read from their text
// alone: the status line, and the fields the program acts on. Reading the
// lines, and doing what they ask (a challenge answered, a redirection
// followed, a server logged), is the response reader's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "url/url_record.h"

// A header line is judged whole however long it is, up to this much; the
// rest of a longer line is read and dropped, never taken for a line.
inline constexpr std::size_t kHeaderLineLimit = 8192;

// A received line without its trailing white space, but never without its
// first character.
std::string_view trimHeaderLine(std::string_view line);

// A line this short (trimmed) ends the header block.
bool endsHeaderBlock(std::string_view line);

// The status of a status line: "HTTP/" in any case, the version, blanks and
// three digits that end there. Nothing for any other line: it is no answer
// of a web server, and nothing of it is to be kept as a page.
std::optional<int> parseStatusLine(std::string_view line);

enum class HeaderField {
    Other,
    ContentType,
    Server,
    Challenge,
    LastModified,
    Location,
    ContentLength,
    TransferEncoding,
    Connection,
};

struct HeaderLine {
    HeaderField field = HeaderField::Other;
    // The text after the field's name (and, for Content-Type, after the one
    // character that should be its blank); for Server the whole line as far
    // as a NUL, which a log line cannot hold; for a Basic challenge the realm.
    std::string_view value;
    // Location: what follows the line's first blank, trimmed; nothing when
    // the line has no blank ("Location:/x" names no place).
    std::optional<std::string_view> location;
};

// The field of a header line after the status line (names in any case).
// The values are views into line.
HeaderLine parseHeaderLine(std::string_view line);

// The body length a Content-Length value announces: leading digits after
// blanks; nothing without digits, or for a number beyond 64 bits (not
// believable).
std::optional<std::int64_t> parseContentLength(std::string_view value);

// Whether a status line's version is HTTP/1.1 or later, whose servers keep
// a connection open unless they say otherwise.
bool statusLineKeepsAlive(std::string_view line);

// Whether a comma-separated header value (Connection, Transfer-Encoding)
// names token, in any case.
bool namesToken(std::string_view value, std::string_view token);

// What the header block says of the connection and the body's end.
struct ConnectionTerms {
    bool keepsAlive = false;    // HTTP/1.1 or later
    bool saidClose = false;     // Connection: close
    bool saidKeepAlive = false; // Connection: keep-alive (an HTTP/1.0 server's offer)
    bool chunked = false;       // Transfer-Encoding ends with chunked
    bool otherCoding = false;   // a transfer coding that is not chunked
    std::int64_t contentLength = -1;
    bool lengthSeen = false;    // a Content-Length line, believable or not
};
// Where the body of an answer with status ends, for a request that was HEAD
// when headOnly. A chunked body ends at its last chunk whatever
// Content-Length says; a body with another coding, or with no length, at
// the server's close.
BodyFraming bodyFraming(const ConnectionTerms& terms, int status, bool headOnly);
// Whether the connection may carry another request once a body with
// framing has ended: the server keeps it (HTTP/1.1 without close, or
// HTTP/1.0 with keep-alive) and the end of the body is known without doubt.
// An interim 1xx answer is followed by the final one, which is not read: the
// connection goes.
bool connectionReusable(const ConnectionTerms& terms, BodyFraming framing, int status);

// The reason phrase that goes with an error status (400 and above) in the
// standard's words, for a report that must not depend on the server's own
// text: "Not Found" for 404; "Client Error" or "Server Error" for a code it
// does not name, and "Error" beyond 599.
std::string_view reasonPhrase(int status);
