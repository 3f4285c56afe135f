// The nginx harness that the end-to-end tests stand on: it serves the given
// directory with the project's configuration (an index file, no listings,
// exact If-Modified-Since), on its own port, and is gone once stopped.
// Spoken to with a bare socket client, never with the program's own.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/nginx.h"
#include "support/raw_client.h"

namespace {

// Starts real nginx servers on the fixture site and checks the replies byte for byte against the
// files on disk. fetch() sends a literal request and splits the raw answer into a Response;
// fileText(), modified() and httpDate() derive the expected bodies and dates from the same files,
// so a changed fixture needs no change here. The servers live inside a test or a single case, and
// tests are skipped where nginx is not installed.
const std::string kSite = QUILLMERE_FIXTURES "/nginx/site";

// Reads in binary mode so that the size and bytes equal what the server sends. A file that cannot
// be opened yields an empty string, with no failure reported here.
std::string fileText(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An HTTP date, in English whatever the locale.
std::string httpDate(std::time_t when)
{
    // Fixed tables, because strftime would take the names from the locale. tm_wday counts from 0
    // for Sunday and tm_mon from 0 for January, so time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    ::gmtime_r(&when, &t);
    // The date takes 29 characters and a terminating null, so 40 leaves room.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                  kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::time_t modified(const std::string& file)
{
    struct stat s {};
    // ASSERT_EQ cannot be used in a function that returns a value. After a failed stat the zeroed
    // struct makes the result 0 and the test goes on, already marked as failed.
    EXPECT_EQ(::stat(file.c_str(), &s), 0) << file;
    return s.st_mtime;
}

struct Response {
    std::string status;   // the status line
    std::string headers;  // the header lines, each ending in CR LF
    std::string body;
};

Response fetch(const NginxServer& server, const std::string& request)
{
    const std::string raw = rawExchange(server.port(), request);
    const std::size_t lineEnd = raw.find("\r\n");
    const std::size_t headEnd = raw.find("\r\n\r\n");
    // An answer without a complete head goes whole into status, so the failed comparison prints
    // what really arrived.
    if (lineEnd == std::string::npos || headEnd == std::string::npos) return {raw, {}, {}};
    // The header length reaches two characters past headEnd, which keeps the last header's CR LF.
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" lineEnd is 15 and headEnd 21, so six characters from
    // 17 on give "A: b\r\n". Searches for a header with its line end rely on this.
    return {raw.substr(0, lineEnd), raw.substr(lineEnd + 2, headEnd - lineEnd), raw.substr(headEnd + 4)};
}

class NginxHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies may assume the binary
        // exists.
        if (!NginxServer::available()) GTEST_SKIP() << "no " << NginxServer::kBinary << " (make deps installs it)";
    }
};

TEST_F(NginxHarness, ServesTheRootWithItsIndexFileAndNoListings)
{
    NginxServer server(kSite);
    ASSERT_TRUE(server.started());
    struct Case {
        std::string request;
        std::string status;
        std::string type;  // the Content-Type header, when not empty
        std::string body;  // checked when status is 200
    };
    const std::string gif = fileText(kSite + "/a.gif");
    // The HEAD row expects an empty body along with the headers of the GET. /sub/ has no index
    // file, and with listings off that is a 403 and not a 404.
    const std::vector<Case> cases = {
        {"GET /a.gif HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "image/gif", gif},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "text/html", fileText(kSite + "/index.html")},
        {"HEAD /a.gif HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "image/gif", ""},
        {"GET /sub/ HTTP/1.0\r\n\r\n", "HTTP/1.1 403 Forbidden", "", ""},
        {"GET /missing.html HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found", "", ""},
    };
    for (const Case& c : cases) {
        const Response r = fetch(server, c.request);
        EXPECT_EQ(r.status, c.status) << c.request;
        if (!c.type.empty()) {
            EXPECT_NE(r.headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << r.headers;
        }
        // The bodies of error answers are nginx's own pages and are not compared.
        if (c.status.find(" 200 ") != std::string::npos) {
            EXPECT_EQ(r.body, c.body) << c.request;
        }
    }
    // A HEAD answer must still announce the length of the file it does not send.
    const std::string length = "Content-Length: " + std::to_string(gif.size()) + "\r\n";
    EXPECT_NE(fetch(server, "HEAD /a.gif HTTP/1.0\r\n\r\n").headers.find(length), std::string::npos);
    EXPECT_NE(server.accessLog().find("\"GET /a.gif HTTP/1.0\" 200 " + std::to_string(gif.size())), std::string::npos)
        << server.accessLog();
}

TEST_F(NginxHarness, OnlyTheExactModificationTimeIsNotModified)
{
    const std::time_t mtime = modified(kSite + "/a.gif");
    struct Case {
        std::string directives;
        std::string method;
        std::time_t since;
        std::string status;
    };
    // One second later than the file's time would count as not modified under a "before"
    // comparison; under the exact one it gets a 200. The last row repeats that date with the
    // directive changed and gets the 304.
    const std::vector<Case> cases = {
        {"", "GET", mtime, "HTTP/1.1 304 Not Modified"},
        {"", "HEAD", mtime, "HTTP/1.1 304 Not Modified"},
        {"", "GET", mtime + 1, "HTTP/1.1 200 OK"},
        {"", "GET", mtime - 1, "HTTP/1.1 200 OK"},
        // A test's own directives override the defaults.
        {"if_modified_since before;", "GET", mtime + 1, "HTTP/1.1 304 Not Modified"},
    };
    for (const Case& c : cases) {
        // Directives are given at construction, so each case needs a server of its own.
        NginxServer server(kSite, c.directives);
        ASSERT_TRUE(server.started()) << c.directives;
        const Response r =
            fetch(server, c.method + " /a.gif HTTP/1.0\r\nIf-Modified-Since: " + httpDate(c.since) + "\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.method << " " << httpDate(c.since) << " " << c.directives;
        if (r.status.find(" 304 ") != std::string::npos) {
            EXPECT_EQ(r.body, "");
        } else {
            EXPECT_NE(r.headers.find("Last-Modified: " + httpDate(mtime) + "\r\n"), std::string::npos) << r.headers;
        }
    }
}

TEST_F(NginxHarness, StoppedServerIsGoneByItsProcessIdAndItsPort)
{
    NginxServer server(kSite);
    ASSERT_TRUE(server.started());
    // Kept in locals because pid() answers -1 after the stop, while the old number is still needed
    // to look for the process.
    const pid_t pid = server.pid();
    const int port = server.port();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only tests whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_EQ(server.url("/a.gif"), "http://127.0.0.1:" + std::to_string(port) + "/a.gif");

    server.stop();
    EXPECT_EQ(server.pid(), -1);
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    // A child that has exited but has not been waited for still accepts signal 0, so ESRCH shows
    // that stop() also reaped it.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(LoopbackClient(port).connected());
    server.stop();  // a second stop has nothing left to do
}

}  // namespace
