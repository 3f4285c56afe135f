// What single lines of a header block say, read without a connection.

#include "http/header_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// The protocol name matches in either case but only at the very start of the line. Spaces or tabs
// before the number are skipped, and exactly three digits must follow, closed by a blank or the
// line's end. The number's range is not checked, so 999 passes.
TEST(HeaderBlock, StatusLinesGiveThreeDigitsOrNothing)
{
    struct Case {
        const char* line;
        std::optional<int> status;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", 200},
        {"http/1.1 404", 404},
        {"HTTP/1.0\t301\tMoved", 301},
        {"HTTP/1.0    999", 999},
        {"HTTP/1.0 2000", std::nullopt},   // four digits
        {"HTTP/1.0 20", std::nullopt},     // two
        {"HTTP/1.0 200OK", std::nullopt},  // the digits must end there
        {"HTTP/1.0", std::nullopt},
        {"HTTP/", std::nullopt},
        {"HTTPgarbage 200", std::nullopt},
        {" HTTP/1.0 200 OK", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseStatusLine(c.line), c.status) << c.line;
}

TEST(HeaderBlock, FieldsAndTheirValues)
{
    struct Case {
        // A std::string, so that the row with an embedded NUL reaches the parser with all its 11
        // bytes.
        std::string line;
        HeaderField field;
        // Where the value starts depends on the field. Content-Type skips one character after the
        // colon whatever it is, Server keeps the whole line up to a NUL, and a Basic challenge
        // keeps what follows "realm=", quotes included. Last-Modified, Location and Content-Length
        // keep everything after the colon, with its leading blank.
        std::string value;
        // What follows the first space in the line; a tab does not count, so "location:\t/a /b"
        // gives "/b", and a line without a space gives nothing.
        std::optional<std::string> location;
    };
    const Case cases[] = {
        {"Content-Type: text/html", HeaderField::ContentType, "text/html", {}},
        {"content-type:text/html", HeaderField::ContentType, "ext/html", {}},  // one character is the blank's
        {"Content-Type:", HeaderField::ContentType, "", {}},
        {"SERVER: nginx", HeaderField::Server, "SERVER: nginx", {}},
        {std::string("Server: a\0b", 11), HeaderField::Server, "Server: a", {}},
        {"WWW-Authenticate: Basic realm=\"Staff\"", HeaderField::Challenge, "\"Staff\"", {}},
        {"WWW-Authenticate: Digest realm=\"Staff\"", HeaderField::Other, "", {}},
        {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", HeaderField::LastModified,
         " Sun, 06 Nov 1994 08:49:37 GMT", {}},
        {"Location: /new.html", HeaderField::Location, " /new.html", "/new.html"},
        {"location:\t/a /b", HeaderField::Location, "\t/a /b", "/b"},  // from the first blank
        {"Location:/new.html", HeaderField::Location, "/new.html", std::nullopt},
        {"Content-Length: 12", HeaderField::ContentLength, " 12", {}},
        {"X-Content-Length: 12", HeaderField::Other, "", {}},
        {"Content-Typo: x", HeaderField::Other, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const HeaderLine header = parseHeaderLine(c.line);
        EXPECT_EQ(header.field, c.field);
        EXPECT_EQ(header.value, c.value);
        // The other rows leave location empty without claiming anything about it, so it is
        // compared for Location alone.
        if (c.field == HeaderField::Location) {
            EXPECT_EQ(header.location, c.location);
        }
    }
}

// Leading blanks are skipped and reading stops at the first character that is no digit. A sign, a
// missing number or one too large gives nothing, not zero or a wrapped value.
TEST(HeaderBlock, ContentLengthsAreLeadingDigitsWithinSixtyFourBits)
{
    struct Case {
        const char* value;
        std::optional<std::int64_t> length;
    };
    const Case cases[] = {
        {" 42 ", 42},
        {"5x", 5},
        {"0", 0},
        {"x5", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"9223372036854775799", INT64_C(9223372036854775799)},
        {"9223372036854775807", std::nullopt},  // the bound is kept nine below the largest
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseContentLength(c.value), c.length) << c.value;
}

TEST(HeaderBlock, TrimmingKeepsTheFirstCharacterAndShortLinesEndTheBlock)
{
    struct Case {
        const char* line;
        const char* trimmed;
        bool ends;
    };
    const Case cases[] = {
        {"Server: x \r\n", "Server: x", false},
        {"\r\n", "\r", true},
        {" ", " ", true},
        {"", "", true},
        {"X:\r\n", "X:", true},
        {"X: \r\n", "X:", true},
        {"X: y\r\n", "X: y", false},
    };
    for (const Case& c : cases) {
        const std::string_view trimmed = trimHeaderLine(c.line);
        EXPECT_EQ(trimmed, c.trimmed) << c.line;
        // The test for the end needs the trimmed line: "X: \r\n" has five characters as received
        // but two once trimmed, and that is short enough to end the block, while "X: y" is not.
        EXPECT_EQ(endsHeaderBlock(trimmed), c.ends) << c.line;
    }
}

}  // namespace
