// quillmere-serve, the static web server of the demo, as a separate process
// spoken to with a bare socket client: files with their headers, HEAD,
// If-Modified-Since, directories, refusals, paths that try to leave the
// served directory, the password-protected area, its command line, its log
// and its end on a stop signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/descriptor.h"
#include "support/child_process.h"
#include "support/raw_client.h"
#include "support/scratch.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartWait{10000};
// Shorter than the server's own wait for a silent client (10 s), so that an
// end within it is an end on the signal, not on that time-out.
constexpr milliseconds kStopWait{5000};

// The modification time of page.html: the example date of the HTTP
// standards, so its Last-Modified can be written out here.
constexpr std::time_t kPageTime = 784111777;
constexpr const char* kPageDate = "Sun, 06 Nov 1994 08:49:37 GMT";

constexpr const char* kRealm = "Demo Area";
constexpr const char* kCredentials = "visitor:open-sesame";
constexpr const char* kEncoded = "dmlzaXRvcjpvcGVuLXNlc2FtZQ==";  // Base64 of kCredentials

// One run of the server binary with a port file of its own. Its standard
// output and error go to files; the life pipe, whose write end only the
// server holds, tells the moment it ends without a clock.
class ServeProcess {
public:
    explicit ServeProcess(std::vector<std::string> args)
    {
        std::vector<std::string> argv{QUILLMERE_SERVE_BINARY, "--port-file", portFile()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!child_.start(argv, {dir_.file("stdout.txt"), dir_.file("stderr.txt")})) return;
        child_.waitUntil(dir_.path(), kStartWait, [this] {
            std::istringstream written(dir_.read("port"));
            int port = 0;
            if (!(written >> port) || port <= 0) return false;
            port_ = port;
            return true;
        });
    }

    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    std::string portFile() const { return dir_.file("port"); }
    std::string errors() const { return dir_.read("stderr.txt"); }
    std::string output() const { return dir_.read("stdout.txt"); }

    // Sends sig and waits, at most kStopWait, for the end; then the exit
    // status (128 + n after signal n). -1 when the wait ran out and the
    // server had to be killed.
    int stop(int sig = SIGTERM) { return child_.stop(sig, kStopWait); }
    // The exit status of a run that ends by itself, as stop() gives it.
    int waitExit() { return child_.waitExit(kStopWait); }

private:
    TempDir dir_;
    ChildProcess child_;  // after dir_: ends before its files go
    int port_ = 0;
};

// An answer split up: the status line, the header fields in order, and
// what followed the empty line.
struct Answer {
    std::string raw;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool headComplete = false;

    int status() const { return statusLine.size() >= 12 ? std::atoi(statusLine.substr(9, 3).c_str()) : 0; }
    std::optional<std::string> header(const std::string& name) const
    {
        for (const auto& [field, value] : headers)
            if (::strcasecmp(field.c_str(), name.c_str()) == 0) return value;
        return std::nullopt;
    }
};

Answer askServer(int port, const std::string& request)
{
    Answer a;
    a.raw = rawExchange(port, request);
    const std::size_t end = a.raw.find("\r\n\r\n");
    a.headComplete = end != std::string::npos;
    const std::string head = a.raw.substr(0, end);
    if (a.headComplete) a.body = a.raw.substr(end + 4);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    if (line.ends_with('\r')) line.pop_back();
    a.statusLine = line;
    while (std::getline(lines, line)) {
        if (line.ends_with('\r')) line.pop_back();
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return a;
}

Answer get(int port, const std::string& target, const std::string& extraHeaders = "")
{
    return askServer(port, "GET " + target + " HTTP/1.0\r\n" + extraHeaders + "\r\n");
}

// A GIF of one pixel, as the demo site's images are.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

// A small site below site/, with outside.txt beside it that no request may
// reach, and a server on it with the area /private/ protected.
class Serve : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.write("outside.txt", "OUTSIDE-SECRET\n");
        write("index.html", "<html><body>home</body></html>\n");
        write("page.html", "<html><body>page</body></html>\n");
        write("page.htm", "<p>old name</p>\n");
        write("logo.gif", kGif);
        write("photo.JPG", "\xff\xd8\xff\xe0 not a real jpeg");
        write("pic.png", "\x89PNG\r\n\x1a\n");
        write("notes.txt", "notes\n");
        write("maps/nav.map", "default /index.html\nrect /page.html 0,0 10,10\n");
        write("style.css", "body { color: black }\n");
        write("app.js", "var x = 1;\n");
        write("data.bin", std::string("\x00\x01\x02", 3));
        write("README", "no extension\n");
        write("dir/index.html", "<p>dir index</p>\n");
        write("noindex/other.html", "<p>other</p>\n");
        write("private/secret.html", "<p>members only</p>\n");
        write("public.html", "<p>public</p>\n");
        std::filesystem::create_symlink("../outside.txt", root_ + "/link-out.txt");
        std::filesystem::create_symlink("page.html", root_ + "/link-in.html");
        ASSERT_EQ(::mkfifo((root_ + "/pipe.txt").c_str(), 0644), 0);
        const timespec times[2] = {{kPageTime, 0}, {kPageTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/page.html").c_str(), times, 0), 0);

        server_.emplace(std::vector<std::string>{"--auth", "/private/", kRealm, kCredentials, root_});
        ASSERT_TRUE(server_->listening()) << server_->errors();
        port_ = server_->port();
    }

    void write(const std::string& name, std::string_view content) { dir_.write("site/" + name, content); }
    std::string site(const std::string& name) const { return dir_.read("site/" + name); }
    std::string at(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    TempDir dir_;
    std::string root_ = dir_.sub("site");
    std::optional<ServeProcess> server_;
    int port_ = 0;
};

TEST_F(Serve, AFileComesWithItsTypeLengthAndModificationTimeAndTheConnectionCloses)
{
    LoopbackClient client(port_);
    ASSERT_TRUE(client.send("GET /page.html HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(client.readUntilClosed()) << "the server closes the connection after the answer";

    EXPECT_TRUE(client.received().starts_with("HTTP/1.0 200 OK\r\n")) << client.received();

    const Answer a = get(port_, "/page.html");
    EXPECT_EQ(a.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_EQ(a.header("Content-Type"), "text/html");
    EXPECT_EQ(a.header("Content-Length"), std::to_string(site("page.html").size()));
    EXPECT_EQ(a.header("Last-Modified"), kPageDate);
    EXPECT_TRUE(a.header("Date").value_or("").ends_with(" GMT"));
    EXPECT_EQ(a.body, site("page.html"));
    EXPECT_EQ(get(port_, "/logo.gif").body, kGif) << "binary files come byte for byte";
}

TEST_F(Serve, TheContentTypeFollowsTheExtension)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/page.html", "text/html"},   {"/page.htm", "text/html"},
        {"/logo.gif", "image/gif"},    {"/photo.JPG", "image/jpeg"},
        {"/pic.png", "image/png"},     {"/notes.txt", "text/plain"},
        {"/maps/nav.map", "text/plain"}, {"/style.css", "text/css"},
        {"/app.js", "text/javascript"}, {"/data.bin", "application/octet-stream"},
        {"/README", "application/octet-stream"}, {"/dir/", "text/html"},
    };
    for (const auto& [target, type] : cases) {
        const Answer a = askServer(port_, "HEAD " + target + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(a.status(), 200) << target;
        EXPECT_EQ(a.header("Content-Type"), type) << target;
    }
}

TEST_F(Serve, HeadSendsTheHeadersOfGetWithoutTheBody)
{
    for (const std::string target : {"/page.html", "/missing.html", "/dir", "/private/secret.html"}) {
        const Answer full = get(port_, target);
        const Answer head = askServer(port_, "HEAD " + target + " HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(head.headComplete) << target;
        EXPECT_EQ(head.body, "") << target;
        EXPECT_EQ(head.statusLine, full.statusLine) << target;
        for (const char* name : {"Content-Type", "Content-Length", "Last-Modified", "Location", "WWW-Authenticate"})
            EXPECT_EQ(head.header(name), full.header(name)) << target << " " << name;
        EXPECT_FALSE(full.body.empty()) << target;
    }
}

TEST_F(Serve, IfModifiedSinceAnswers304FromTheFileTimeOn)
{
    struct Case {
        std::string since;
        int status;
    };
    const std::vector<Case> cases = {
        {kPageDate, 304},
        {"Sun, 06 Nov 1994 08:49:38 GMT", 304},
        {"Fri, 01 Jan 2100 00:00:00 GMT", 304},
        {"Sun, 06 Nov 1994 08:49:36 GMT", 200},
        {"Sat, 05 Nov 1994 23:59:59 GMT", 200},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 304},
        {"Sun Nov  6 08:49:37 1994", 304},
        {"Sun Nov  6 08:49:36 1994", 200},
        {std::string(kPageDate) + "; length=31", 304},
        // Dates it cannot read are no claim that a copy is current.
        {"yesterday", 200},
        {"Sun, 31 Nov 1994 08:49:37 GMT", 200},
        {"Sun, 06 Nov 1994 25:49:37 GMT", 200},
        {"Sun, 06 Nov 1994 08:49:37 PST", 200},
        {"", 200},
    };
    for (const Case& c : cases) {
        const Answer a = get(port_, "/page.html", "If-Modified-Since: " + c.since + "\r\n");
        EXPECT_EQ(a.status(), c.status) << c.since;
        EXPECT_TRUE(a.headComplete) << c.since;
        if (c.status == 304) {
            EXPECT_EQ(a.statusLine, "HTTP/1.0 304 Not Modified");
            EXPECT_EQ(a.body, "") << c.since;
        } else {
            EXPECT_EQ(a.body, site("page.html")) << c.since;
        }
    }
    EXPECT_EQ(askServer(port_, "HEAD /page.html HTTP/1.0\r\nIf-Modified-Since: " + std::string(kPageDate) + "\r\n\r\n")
                  .status(),
              304);
}

TEST_F(Serve, WhatIsNotThereAnswers404WithAShortPage)
{
    for (const std::string target : {"/missing.html", "/dir/missing.html", "/page.html/", "/noindex/", "/nodir/x.html"}) {
        const Answer a = get(port_, target);
        EXPECT_EQ(a.statusLine, "HTTP/1.0 404 Not Found") << target;
        EXPECT_EQ(a.header("Content-Type"), "text/html") << target;
        EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << target;
        EXPECT_NE(a.body.find("<title>404 Not Found</title>"), std::string::npos) << a.body;
    }
}

TEST_F(Serve, ADirectoryAnswersWithItsIndexOrARedirectionToItsSlashForm)
{
    struct Case {
        std::string target;
        std::string headers;
        int status;
        std::string bodyOrLocation;  // the body of a 200, the Location of a 301
    };
    const std::vector<Case> cases = {
        {"/", "", 200, site("index.html")},
        {"/dir/", "", 200, site("dir/index.html")},
        {"//dir//", "", 200, site("dir/index.html")},
        {"/%64ir/", "", 200, site("dir/index.html")},
        {"/dir", "", 301, at("/dir/")},
        {"/dir?a=1&b=2", "", 301, at("/dir/?a=1&b=2")},
        {"/dir", "Host: demo.test:8080\r\n", 301, "http://demo.test:8080/dir/"},
        // A Host value that could not stand in a header line is not repeated.
        {"/dir", "Host: evil.test\tX-Injected: 1\r\n", 301, at("/dir/")},
        {"http://127.0.0.1/dir/", "", 200, site("dir/index.html")},
        // The query plays no role in finding the file.
        {"/page.html?x=1", "", 200, site("page.html")},
        {"/dir/?x=../../outside.txt", "", 200, site("dir/index.html")},
    };
    for (const Case& c : cases) {
        const Answer a = get(port_, c.target, c.headers);
        EXPECT_EQ(a.status(), c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(a.body, c.bodyOrLocation) << c.target;
        } else {
            EXPECT_EQ(a.statusLine, "HTTP/1.0 301 Moved Permanently");
            EXPECT_EQ(a.header("Location"), c.bodyOrLocation) << c.target;
            EXPECT_FALSE(a.header("X-Injected").has_value());
        }
    }
}

TEST_F(Serve, NoPathLeavesTheServedDirectory)
{
    for (const std::string target :
         {"/../outside.txt", "/dir/../../outside.txt", "/%2e%2e/outside.txt", "/%2E%2E%2Foutside.txt",
          "/dir/..%2f..%2foutside.txt", "/./../outside.txt", "http://127.0.0.1/../outside.txt", "/dir/../index.html",
          "/link-out.txt", "/../site/page.html"}) {
        const Answer a = get(port_, target);
        EXPECT_TRUE(a.status() == 403 || a.status() == 404) << target << ": " << a.statusLine;
        EXPECT_EQ(a.raw.find("OUTSIDE-SECRET"), std::string::npos) << target;
    }
    // A link that stays inside is served as what it names.
    EXPECT_EQ(get(port_, "/link-in.html").body, site("page.html"));
}

TEST_F(Serve, ThePrivateAreaAnswersOnlyToItsCredentials)
{
    struct Case {
        std::string target;
        std::string authorization;  // the header's value; empty: no header
        int status;
    };
    const std::string right = std::string("Basic ") + kEncoded;
    const std::vector<Case> cases = {
        {"/private/secret.html", "", 401},
        {"/private/secret.html", right, 200},
        {"/private/secret.html", std::string("basic ") + kEncoded, 200},
        {"/private/secret.html", "Basic dmlzaXRvcjp3cm9uZw==", 401},     // visitor:wrong
        {"/private/secret.html", "Basic dmlzaXRvcjpvcGVuLXNlc2Ft", 401},  // visitor:open-sesam
        {"/private/secret.html", "Basic dmlzaXRvcjpvcGVuLXNlc2FtZSE=", 401},  // visitor:open-sesame!
        {"/private/secret.html", "Basic !!not-base64!!", 401},
        {"/private/secret.html", std::string("Bearer ") + kEncoded, 401},
        {"/private/secret.html", kEncoded, 401},
        // Other spellings of the same path are the same area.
        {"//private/secret.html", "", 401},
        {"/%70rivate/secret.html", "", 401},
        {"/./private//secret.html", "", 401},
        {"/private", "", 401},
        {"http://127.0.0.1/private/secret.html", "", 401},
        // Nothing tells an outsider what the area holds.
        {"/private/missing.html", "", 401},
        {"/private/missing.html", right, 404},
        {"/public.html", "", 200},
    };
    for (const Case& c : cases) {
        const Answer a =
            get(port_, c.target, c.authorization.empty() ? "" : "Authorization: " + c.authorization + "\r\n");
        EXPECT_EQ(a.status(), c.status) << c.target << " with '" << c.authorization << "'";
        if (c.status == 401) {
            EXPECT_EQ(a.statusLine, "HTTP/1.0 401 Unauthorized");
            EXPECT_EQ(a.header("WWW-Authenticate"), "Basic realm=\"Demo Area\"") << c.target;
            EXPECT_EQ(a.body.find("members only"), std::string::npos) << c.target;
        }
    }
    EXPECT_EQ(get(port_, "/private/secret.html", "Authorization: " + right + "\r\n").body, site("private/secret.html"));
}

TEST_F(Serve, RequestsItCannotAnswerAreRefusedAndTheServerGoesOn)
{
    const std::vector<std::pair<std::string, int>> cases = {
        // Opening a pipe would wait for a writer: only regular files are served.
        {"GET /pipe.txt HTTP/1.0\r\n\r\n", 403},
        {"POST /page.html HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 501},
        {"garbage\r\n\r\n", 400},
        {"GET /page.html\r\n\r\n", 400},
        {"GET page.html HTTP/1.0\r\n\r\n", 400},
        {"GET /page.html FTP/1.0\r\n\r\n", 400},
        {"GET /%zz.html HTTP/1.0\r\n\r\n", 400},
        {"GET /page.html%00.txt HTTP/1.0\r\n\r\n", 400},
        {"GET /page.html% HTTP/1.0\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", 400},
        // Bare line feeds end lines too.
        {"GET /page.html HTTP/1.0\n\n", 200},
        {"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
    };
    for (const auto& [request, status] : cases) {
        const Answer a = askServer(port_, request);
        EXPECT_EQ(a.status(), status) << request.substr(0, 60);
        EXPECT_TRUE(a.statusLine.starts_with("HTTP/1.0 ")) << request.substr(0, 60);
    }
    EXPECT_EQ(askServer(port_, "POST / HTTP/1.0\r\n\r\n").header("Allow"), "GET, HEAD");
    EXPECT_EQ(get(port_, "/page.html").body, site("page.html"));
}

TEST_F(Serve, AStopSignalEndsItPromptlyEvenWithAClientHalfwayThroughARequest)
{
    server_->stop();  // the fixture's own; each signal gets a fresh server
    for (const int sig : {SIGTERM, SIGINT}) {
        ServeProcess server({root_});
        ASSERT_TRUE(server.listening()) << server.errors();
        const int port = server.port();
        // Whether the signal finds the server about to accept this client or
        // already waiting for the rest of its request, it must end at once:
        // both waits watch for it, and the wait for a silent client lasts 10 s.
        LoopbackClient halfway(port);
        ASSERT_TRUE(halfway.send("GET /page.html HTTP/1.0\r\n"));
        EXPECT_EQ(server.stop(sig), 0) << "signal " << sig << ": " << server.errors();
        EXPECT_FALSE(LoopbackClient(port).connected()) << "nothing listens any more";
    }
}

TEST_F(Serve, VerboseWritesOneLogLinePerRequestAndQuietWritesNothing)
{
    server_->stop();
    for (const bool verbose : {true, false}) {
        std::vector<std::string> args{root_};
        if (verbose) args.insert(args.begin(), "--verbose");
        ServeProcess server(args);
        ASSERT_TRUE(server.listening()) << server.errors();
        get(server.port(), "/page.html");
        get(server.port(), "/missing.html");
        askServer(server.port(), "GET /\x1b[2J HTTP/1.0\r\n\r\n");
        ASSERT_EQ(server.stop(), 0);
        const std::string log = server.errors();
        EXPECT_EQ(server.output(), "");
        if (!verbose) {
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_NE(log.find("\"GET /page.html HTTP/1.0\" 200 " + std::to_string(site("page.html").size()) + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("\"GET /missing.html HTTP/1.0\" 404 "), std::string::npos) << log;
        // A client's bytes reach the terminal of whoever reads the log only
        // as printable text.
        EXPECT_NE(log.find("\"GET /?[2J HTTP/1.0\" 400 "), std::string::npos) << log;
        EXPECT_EQ(log.find('\x1b'), std::string::npos);
        std::size_t requestLines = 0;
        for (std::size_t at = log.find("\" "); at != std::string::npos; at = log.find("\" ", at + 1)) ++requestLines;
        EXPECT_EQ(requestLines, 3u) << log;
    }
}

TEST_F(Serve, TakesAGivenPortAndSaysWhyItCannotStart)
{
    server_->stop();
    {
        // A port free a moment ago; another program could take it meanwhile,
        // but on the loopback interface that is rare enough to bear.
        platform::Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        const int free = ntohs(address.sin_port);
        probe.reset();
        ServeProcess server({"--port", std::to_string(free), root_});
        ASSERT_TRUE(server.listening()) << server.errors();
        EXPECT_EQ(server.port(), free);
        EXPECT_EQ(get(free, "/page.html").status(), 200);
    }
    const RefusingPort taken;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--port", std::to_string(taken.port()), root_}, 1, "cannot listen on 127.0.0.1:" + std::to_string(taken.port())},
        {{dir_.file("no-such-dir")}, 1, "not a directory"},
        {{root_ + "/page.html"}, 1, "not a directory"},
        {{"--port", "http", root_}, 2, "not a port number"},
        {{"--port", "65536", root_}, 2, "not a port number"},
        {{}, 2, "no directory to serve"},
        {{root_, root_}, 2, "only one directory"},
        {{"--bogus", root_}, 2, "unknown or incomplete option"},
        {{"--auth", "/private/", kRealm}, 2, "unknown or incomplete option"},
        {{"--auth", "private/", kRealm, kCredentials, root_}, 2, "prefix"},
        {{"--auth", "/private/", "Demo \"Area\"", kCredentials, root_}, 2, "realm"},
        {{"--auth", "/private/", kRealm, "no-colon", root_}, 2, "USER:PASSWORD"},
    };
    for (const Case& c : cases) {
        ServeProcess server(c.args);
        EXPECT_FALSE(server.listening()) << c.message;
        EXPECT_EQ(server.waitExit(), c.status) << c.message;
        EXPECT_NE(server.errors().find(c.message), std::string::npos) << server.errors();
        EXPECT_EQ(server.errors().find("Usage:") != std::string::npos, c.status == 2) << server.errors();
    }
}

}  // namespace
