// The peer benchmark's name-server modes (bench/peers), checked here so that
// their figures can be trusted: the slow name server must answer each query
// as a resolver expects (its id and question back, "no such name") and log
// it, or the lookups it counts and the delay it stands for mean nothing; and
// the launcher's private /etc/resolv.conf must reach the command it runs and
// nothing else on the machine.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch.h"

namespace {

const std::string kPeers = std::string(QUILLMERE_SOURCE_DIR) + "/bench/peers";
constexpr auto kWait = std::chrono::seconds{10};
constexpr int kAnswerWaitMs = 10'000;

// A UDP socket on 127.0.0.1, bound to a port of the kernel's choosing.
struct UdpSocket {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~UdpSocket() { close(fd); }
    std::uint16_t bind()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return 0;
        return ntohs(a.sin_port);
    }
};

// A query for name and type with "recursion desired", as a stub resolver sends it.
std::string query(std::uint16_t id, const std::string& name, std::uint16_t type)
{
    std::string q{static_cast<char>(id >> 8), static_cast<char>(id & 0xff), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::istringstream labels(name);
    for (std::string label; std::getline(labels, label, '.');) q += static_cast<char>(label.size()) + label;
    q += std::string{0, static_cast<char>(type >> 8), static_cast<char>(type & 0xff), 0, 1};
    return q;
}

std::uint16_t word(const std::string& packet, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(packet[at]) << 8 |
                                      static_cast<unsigned char>(packet[at + 1]));
}

TEST(BenchResolver, TheSlowNameServerAnswersEveryQuestionNoSuchNameAndLogsIt)
{
    TempDir dir;
    std::uint16_t port = 0;
    {
        UdpSocket probe;
        port = probe.bind();
    }
    ASSERT_NE(port, 0);
    const std::string log = dir.file("queries.log");
    ChildProcess server;
    ASSERT_TRUE(server.start({"/usr/bin/python3", kPeers + "/slowdns.py", "--address", "127.0.0.1", "--port",
                              std::to_string(port), "--delay", "0", "--log", log},
                             {dir.file("out.txt"), dir.file("out.txt")}));
    // It is ready once it answers: probes go every 100 ms until one does,
    // for at most kWait.
    UdpSocket client;
    ASSERT_NE(client.bind(), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const std::string probe = query(0x0bad, "ready.example", 1);
    bool answered = false;
    char buffer[512];
    for (int tries = 0; !answered && tries < 100; ++tries) {
        sendto(client.fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{client.fd, POLLIN, 0};
        answered = poll(&p, 1, 100) == 1 && recv(client.fd, buffer, sizeof buffer, 0) > 0;
    }
    ASSERT_TRUE(answered) << fileContents(dir.file("out.txt"));
    // Answers to probes sent before the first came back may still be on their way.
    for (pollfd p{client.fd, POLLIN, 0}; poll(&p, 1, 200) == 1;) recv(client.fd, buffer, sizeof buffer, 0);

    struct Case {
        std::uint16_t id;
        std::string name;
        std::uint16_t type;
    };
    const std::vector<Case> cases = {{0x1234, "foreign.example", 1}, {0xbeef, "docs.python.org", 28},
                                     {0x0001, "a.b.c.d.example", 65}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A packet too short to be a query first: it gets no answer, so the
        // answer read next is the query's.
        const std::string junk = "\x12\x34\x01";
        const std::string q = query(c.id, c.name, c.type);
        for (const std::string* packet : {&junk, &q})
            ASSERT_EQ(sendto(client.fd, packet->data(), packet->size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to),
                      static_cast<ssize_t>(packet->size()));
        pollfd p{client.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kAnswerWaitMs), 1);
        const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
        ASSERT_GE(n, 12);
        const std::string answer(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(word(answer, 0), c.id);
        EXPECT_EQ(word(answer, 2), 0x8183);  // a response, recursion desired and available, NXDOMAIN
        EXPECT_EQ(word(answer, 4), 1);       // the question, echoed
        EXPECT_EQ(word(answer, 6), 0);       // no answers,
        EXPECT_EQ(word(answer, 8), 0);       // no authority,
        EXPECT_EQ(word(answer, 10), 0);      // nothing more
        EXPECT_EQ(answer.substr(12), q.substr(12));
    }
    server.stop(SIGTERM, kWait);
    // The probes first, then one line for each query, none for the junk.
    std::string logged = fileContents(log);
    while (logged.starts_with("ready.example A\n")) logged.erase(0, 16);
    EXPECT_EQ(logged, "foreign.example A\ndocs.python.org AAAA\na.b.c.d.example HTTPS\n");
}

TEST(BenchResolver, TheLauncherGivesOnlyItsCommandThePrivateResolverConfiguration)
{
    TempDir dir;
    const std::string launcher = dir.file("measure");
    ASSERT_EQ(std::system(("cc -O2 -o '" + launcher + "' '" + kPeers + "/measure.c'").c_str()), 0);
    const std::string machines = fileContents("/etc/resolv.conf");
    const std::string mine = dir.write("resolv.conf", "nameserver 127.0.0.3\noptions timeout:2 attempts:1\n");
    ASSERT_NE(machines, fileContents(mine));
    const int status = std::system(("timeout -k 5 30 '" + launcher + "' --resolv '" + mine + "' '" +
                                    dir.file("result") + "' 20 /bin/cat /etc/resolv.conf >'" + dir.file("out.txt") +
                                    "' 2>&1")
                                       .c_str());
    const std::string out = fileContents(dir.file("out.txt"));
    if (out.find("measure: a private /etc/resolv.conf") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << out;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, fileContents(mine));
    EXPECT_EQ(fileContents(dir.file("result")).substr(0, 2), "0 ");  // the command's own status
    EXPECT_EQ(fileContents("/etc/resolv.conf"), machines);
}

}  // namespace
