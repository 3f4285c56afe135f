// Reading answers within bounds: the receive time-out that a trickle cannot
// keep alive but a slow, steady download can, a wait that a quit ends, a
// connect to a server that never completes the handshake, a read of a socket
// that does not block before the bytes have come, and bodies that go
// straight into their sink without a temporary file.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "http/connection.h"
#include "http/receive.h"
#include "http/request.h"
#include "http/response.h"
#include "platform/net.h"
#include "support/scratch.h"
#include "unit/http/http_fixture.h"

namespace {

using std::chrono::milliseconds;

class ReceiveTest : public HttpFixture {};

// A listener on 127.0.0.1 at a port the system picks, with room for backlog
// connections not yet accepted; address is where it listens. -1 when none
// could be made.
int loopbackListener(sockaddr_in& address, int backlog)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    return listener;
}

// The time-out runs from the last 1,024 bytes: a byte every 50 ms (20 a
// second) ends at it like silence, 2 KB every 300 ms goes on to the end.
TEST_F(ReceiveTest, TheTimeOutCountsFromTheLastKilobyteReceived)
{
    platform::setReceiveTimeout(1);
    struct Case {
        const char* name;
        const char* path;
        std::size_t piece;
        milliseconds every;
        bool whole;
    };
    const Case cases[] = {
        {"a trickle of one byte", "/trickle.gif", 1, milliseconds(50), false},
        {"a slow but steady download", "/steady.gif", 2048, milliseconds(300), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body(8 * 1024, 'b');
        CannedReply paced{"HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n" + body};
        paced.byteInterval = c.every;
        paced.pieceBytes = c.piece;
        server.on(c.path, paced);
        UrlRecordPtr r = record(c.path);
        ASSERT_GE(httpConnect(*r), 0);
        httpRequest(*r, "GET");
        ASSERT_EQ(httpResponse(*r), 200);
        const BodyReceived received = receiveBody(*r, nullptr, 0);
        EXPECT_EQ(received.end == BodyEnd::Complete, c.whole);
        EXPECT_EQ(r->Answer.timedOut, !c.whole);
        if (c.whole) {
            EXPECT_EQ(received.bytes, static_cast<std::int64_t>(body.size()));
        }
        httpClose(*r);
    }
}

// A wait for a silent server ends when the wait check says stop (the crawl's
// check is the keyboard's Quit), long before the time-out.
TEST_F(ReceiveTest, AWaitForASilentServerEndsWhenTheCheckSaysStop)
{
    CannedReply silent{""};
    silent.silent = true;
    server.on("/silent.html", silent);
    int checks = 0;
    platform::setWaitCheck([&] { return ++checks < 3; });
    UrlRecordPtr r = record("/silent.html");
    ASSERT_GE(httpConnect(*r), 0);
    const auto started = std::chrono::steady_clock::now();
    httpRequest(*r, "GET");
    platform::setWaitCheck({});
    EXPECT_EQ(checks, 3);
    EXPECT_TRUE(r->transferIncomplete());
    EXPECT_FALSE(r->Answer.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// A listener whose backlog is full drops the handshake of every further
// connect, as a black-holed host does: the connect gives up at the time-out.
TEST_F(ReceiveTest, AConnectThatNeverCompletesGivesUpAtTheTimeOut)
{
    sockaddr_in address{};
    const int listener = loopbackListener(address, 0);
    ASSERT_GE(listener, 0);
    const socklen_t size = sizeof address;
    // Fill the backlog: these complete, the next does not.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
        fillers.push_back(fd);
    }
    ::poll(nullptr, 0, 100);

    platform::setReceiveTimeout(1);
    platform::setConnector({});
    bool socketFailed = true;
    errno = 0;
    const int fd = platform::connectTcp(platform::Address::v4(address.sin_addr.s_addr), ntohs(address.sin_port), &socketFailed);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_FALSE(socketFailed);
    for (const int filler : fillers) ::close(filler);
    ::close(listener);
}

// The system's connector gives a socket that does not block, so a read of
// it before the server has written must wait as a blocking read would: the
// time-out when nothing comes (not EAGAIN, which the exchange would take
// for a failed connection), the bytes once they come, 0 at the close.
TEST_F(ReceiveTest, AReadOfTheSystemsSocketWaitsForWhatTheServerSends)
{
    sockaddr_in address{};
    const int listener = loopbackListener(address, 1);
    ASSERT_GE(listener, 0);

    platform::setReceiveTimeout(1);
    platform::setConnector({});
    bool socketFailed = true;
    const int fd = platform::connectTcp(platform::Address::v4(address.sin_addr.s_addr), ntohs(address.sin_port), &socketFailed);
    ASSERT_GE(fd, 0);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);

    char buffer[16];
    errno = 0;
    EXPECT_EQ(platform::readSome(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(::write(server, "answer", 6), 6);
    EXPECT_EQ(platform::readSome(fd, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "answer");
    ::close(server);
    EXPECT_EQ(platform::readSome(fd, buffer, sizeof buffer), 0);
    ::close(fd);
    ::close(listener);
}

// A body given a sink goes into it and nowhere else: with no directory for
// temporary files at all, a megabyte image still arrives whole, while a
// page, which is kept to be scanned, needs that directory.
TEST_F(ReceiveTest, ABodyWithASinkNeedsNoTemporaryFile)
{
    platform::FileHandle sink = fileHolding("");
    ScopedEnv noTemporaryFiles("TMPDIR", dir() + "/no-such-directory");
    const std::string body(1024 * 1024, 'g');
    server.on("/big.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, body));
    server.on("/big.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, body));

    UrlRecordPtr image = record("/big.gif");
    ASSERT_GE(httpConnect(*image), 0);
    httpRequest(*image, "GET");
    ASSERT_EQ(httpResponse(*image), 200);
    const BodyReceived received = receiveBody(*image, sink.get(), 0);
    EXPECT_EQ(received.end, BodyEnd::Complete);
    EXPECT_EQ(wholeOf(sink.get()), body);

    UrlRecordPtr page = record("/big.html");
    ASSERT_GE(httpConnect(*page), 0);
    httpRequest(*page, "GET");
    ASSERT_EQ(httpResponse(*page), 200);
    receiveBody(*page, nullptr, 0);
    EXPECT_TRUE(page->transferIncomplete());
}

}  // namespace
