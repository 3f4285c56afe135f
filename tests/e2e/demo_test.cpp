// The quick start's demo command, scripts/run-demo.sh (what `make run` runs
// without CONFIG=), with no terminal on standard input and in a working
// directory of its own: it serves the bundled site with quillmere-serve,
// mirrors it, says where the mirror and the maps are, and leaves no server
// behind, whether the run succeeds, fails or is interrupted. Each run takes
// a port chosen at run time: the script's own default (8765) may be in use
// by a test beside it.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_runner.h"
#include "support/site.h"
#include "support/raw_client.h"
#include "support/scratch.h"

namespace {

using std::chrono::milliseconds;

// A whole demo run without pauses takes about a second; the bound only
// stops a hung run from holding the suite.
constexpr milliseconds kRunWait{60000};
// The script's own bound for a process to end on SIGTERM is 5 s.
constexpr milliseconds kStopWait{20000};

struct DemoRun {
    TempDir dir;

    // The script with the binaries of this build, no pause between requests
    // (sleep 0 in the generated file), any free port and an environment of
    // its own.
    ChildOptions options(const std::vector<std::string>& overrides = {}) const
    {
        ChildOptions o;
        o.binary = QUILLMERE_SOURCE_DIR "/scripts/run-demo.sh";
        o.cwd = dir.path();
        o.stdinFile = "/dev/null";
        o.environment = {"PATH=/usr/bin:/bin",
                         "HOME=" + dir.sub("home"),
                         "TERM=xterm",
                         "QUILLMERE_BIN=" QUILLMERE_BINARY,
                         "QUILLMERE_SERVE_BIN=" QUILLMERE_SERVE_BINARY,
                         "QUILLMERE_DEMO_SLEEP=0",
                         "QUILLMERE_DEMO_PORT=0"};
        for (const std::string& setting : overrides) {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            std::erase_if(o.environment, [&](const std::string& e) { return e.starts_with(name); });
            o.environment.push_back(setting);
        }
        return o;
    }

    int port() const { return std::atoi(dir.read("build/demo-serve.port").c_str()); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
};

// A diagnostic of the shell itself ("line 97: wait_for: No record of
// process ..."): the script has done something it did not mean to.
bool shellComplained(const std::string& output)
{
    return std::regex_search(output, std::regex(R"(run-demo\.sh: line \d+: )"));
}

// A loopback port that was free a moment ago.
int freePort()
{
    const RefusingPort port;
    return port.port();
}

// The server's process id, from the line in which the script names it.
pid_t serverPid(const std::string& output)
{
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(R"(Demo server: \S+ serving \S+ \(process (\d+),)"))) return -1;
    return static_cast<pid_t>(std::stol(m[1].str()));
}

TEST(Demo, MirrorsTheBundledSiteAndSaysWhereTheMirrorAndItsMapsAre)
{
    DemoRun demo;
    ChildOptions options = demo.options();
    options.stderrFile = demo.dir.file("stderr.txt");
    PtyProcess run(options);
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.waitExit(kRunWait), 0) << run.output();
    EXPECT_EQ(demo.dir.read("stderr.txt"), "") << "a finished run has nothing to complain of";

    const int port = demo.port();
    ASSERT_GT(port, 0) << demo.dir.read("build/demo-serve.port");
    const std::string start = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Everything the run wrote is below its working directory.
    EXPECT_NE(demo.dir.read("build/demo-start.cfg").find("\nsleep 0\nadd " + start + "\n"), std::string::npos)
        << demo.dir.read("build/demo-start.cfg");
    ASSERT_TRUE(demo.exists("demo-mirror/locindex.html")) << run.output();
    ASSERT_TRUE(demo.exists("demo-mirror/mapindex.html")) << run.output();
    EXPECT_NE(demo.dir.read("demo-mirror/mapindex.html").find("<a href=\"" + start + "\">"), std::string::npos)
        << demo.dir.read("demo-mirror/mapindex.html");
    for (const char* line : {"The mirror:     ./demo-mirror", "The local map:  ./demo-mirror/locindex.html",
                             "The remote map: ./demo-mirror/mapindex.html",
                             "Broken links: marked [broken] in the local map (quillmere ended with status 69)"})
        EXPECT_NE(run.output().find(line), std::string::npos) << line << "\n" << run.output();
    EXPECT_NE(demo.dir.read("demo-mirror/locindex.html").find("Broken link (404 Not Found): " + start + "gone.html"),
              std::string::npos)
        << demo.dir.read("demo-mirror/locindex.html");

    const std::string served = demo.dir.read("build/demo-serve.log");
    EXPECT_NE(served.find("\"GET / HTTP/1.0\" 200 "), std::string::npos) << served;
    EXPECT_EQ(served.find("/private-robots/"), std::string::npos) << "robots.txt forbids it:\n" << served;

    // Every page of the site is in the mirror but the one robots.txt forbids;
    // the members' page came with the configured credentials (a 401, then a
    // 200); the directory link "guide" is stored as its index; and every
    // local link of the mirror loads offline.
    const std::string host = "demo-mirror/127.0.0.1_" + std::to_string(port) + "/";
    for (const char* page : {"index.html", "about.html", "contact.html", "guide/index.html", "guide/install.html",
                             "guide/usage.html", "gallery/index.html", "news/index.html", "news/2024/spring.html",
                             "news/2024/autumn.html", "private/members.html", "img/logo.gif", "style.css"})
        EXPECT_TRUE(demo.exists(host + page)) << page;
    EXPECT_FALSE(demo.exists(host + "private-robots/secret.html"));
    EXPECT_NE(served.find("\"GET /private/members.html HTTP/1.0\" 401 "), std::string::npos) << served;
    EXPECT_NE(served.find("\"GET /private/members.html HTTP/1.0\" 200 "), std::string::npos) << served;
    // The imagemap's link names the mirror's own imagemap program and the
    // converted map file; it works where the mirror is served, not offline.
    std::vector<std::string> broken = brokenLocalLinks(demo.dir.file(host), {});
    std::erase_if(broken, [](const std::string& b) { return b.find(": /cgi-bin/imagemap/") != std::string::npos; });
    EXPECT_EQ(broken, std::vector<std::string>{});
    EXPECT_NE(demo.dir.read(host + "index.html").find("href=\"/cgi-bin/imagemap/127.0.0.1_" + std::to_string(port) +
                                                      "/maps/nav.map\""),
              std::string::npos)
        << demo.dir.read(host + "index.html");
    EXPECT_NE(demo.dir.read(host + "maps/nav.map").find("rect /127.0.0.1_" + std::to_string(port) + "/about.html"),
              std::string::npos)
        << demo.dir.read(host + "maps/nav.map");

    EXPECT_FALSE(LoopbackClient(port).connected()) << "the demo server was stopped";
}

// The port stays from run to run while it is free, and with it the mirror's
// directory for the server: the second run is asked only for what changed
// and says how much that spared. A port taken by another program gives way
// to a free one, with a note.
TEST(Demo, ASecondRunOnTheSamePortFindsTheFirstRunsCopies)
{
    DemoRun demo;
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string portSetting = "QUILLMERE_DEMO_PORT=" + std::to_string(port);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        PtyProcess run(demo.options({portSetting}));
        ASSERT_EQ(run.waitExit(kRunWait), 0) << run.output();
        EXPECT_EQ(demo.port(), port);
        EXPECT_FALSE(shellComplained(run.output())) << run.output();
        const std::string served = demo.dir.read("build/demo-serve.log");
        const bool unchanged = served.find("\"GET /img/logo.gif HTTP/1.0\" 304 ") != std::string::npos;
        EXPECT_EQ(unchanged, round == 2) << served;
        EXPECT_EQ(run.output().find("Unchanged since the last run: ") != std::string::npos, round == 2)
            << run.output();
    }
    std::vector<std::string> hosts;
    for (const auto& entry : std::filesystem::directory_iterator(demo.dir.file("demo-mirror")))
        if (entry.is_directory()) hosts.push_back(entry.path().filename().string());
    EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1_" + std::to_string(port)});

    const RefusingPort taken;
    PtyProcess run(demo.options({"QUILLMERE_DEMO_PORT=" + std::to_string(taken.port())}));
    ASSERT_EQ(run.waitExit(kRunWait), 0) << run.output();
    EXPECT_NE(demo.port(), taken.port());
    EXPECT_NE(run.output().find("run-demo: note: port " + std::to_string(taken.port()) +
                                " is taken; the demo server has port " + std::to_string(demo.port()) +
                                ", so the mirror gets a new directory"),
              std::string::npos)
        << run.output();
    EXPECT_TRUE(demo.exists("demo-mirror/127.0.0.1_" + std::to_string(demo.port()) + "/index.html"));
}

// The script runs as the leader of its own session here, so when it ends the
// terminal hangs up on whatever it left in its process group, and a server
// it failed to stop would end anyway. Ignoring the hang-up, as a run under
// nohup does (the disposition passes to everything the script starts),
// leaves the stop to the script, where it belongs.
class IgnoredHangUp {
public:
    IgnoredHangUp()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGHUP, &ignore, &previous_);
    }
    ~IgnoredHangUp() { ::sigaction(SIGHUP, &previous_, nullptr); }
    IgnoredHangUp(const IgnoredHangUp&) = delete;
    IgnoredHangUp& operator=(const IgnoredHangUp&) = delete;

private:
    struct sigaction previous_ {};
};

TEST(Demo, TheServerIsStoppedWhenTheRunFailsOrIsInterrupted)
{
    const IgnoredHangUp noHangUp;
    enum class Interrupt { None, TermToTheScript, CtrlC };
    struct Case {
        const char* what;
        std::vector<std::string> overrides;
        Interrupt interrupt;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the program fails", {"QUILLMERE_BIN=/bin/false"}, Interrupt::None, 1, "quillmere ended with status 1"},
        {"the server cannot start", {"QUILLMERE_SERVE_BIN=/bin/false"}, Interrupt::None, 1,
         "the demo server did not start"},
        // A long pause holds the run before its first request (the starting
        // host's robots.txt, asked while the configuration is read) until
        // the signal.
        {"SIGTERM to the script", {"QUILLMERE_DEMO_SLEEP=600"}, Interrupt::TermToTheScript, 143, "interrupted"},
        {"Ctrl-C, SIGINT to the whole group", {"QUILLMERE_DEMO_SLEEP=600"}, Interrupt::CtrlC, 130, "interrupted"},
    };
    for (const Case& c : cases) {
        DemoRun demo;
        PtyProcess run(demo.options(c.overrides));
        ASSERT_TRUE(run.started()) << c.what;
        // The script leads its session (the runner starts it so), and its
        // children share its process group, which is the script's own id.
        pid_t group = -1;
        if (c.interrupt != Interrupt::None) {
            ASSERT_TRUE(run.waitFor("Configuring from: build/demo-start.cfg")) << c.what << "\n" << run.output();
            const pid_t server = serverPid(run.output());
            ASSERT_GT(server, 0) << run.output();
            group = ::getpgid(server);
            ASSERT_GT(group, 0);
            if (c.interrupt == Interrupt::TermToTheScript) ::kill(group, SIGTERM);
            else ::kill(-group, SIGINT);
        }
        // The runner's wait ends only when the script and everything it
        // started have ended: a server or program left running holds it.
        EXPECT_EQ(run.waitExit(kStopWait), c.status) << c.what << "\n" << run.output();
        EXPECT_NE(run.output().find(c.message), std::string::npos) << c.what << "\n" << run.output();
        EXPECT_FALSE(shellComplained(run.output())) << c.what << "\n" << run.output();
        if (demo.exists("build/demo-serve.port")) {
            EXPECT_FALSE(LoopbackClient(demo.port()).connected()) << c.what;
        }
        // Whatever a faulty script left behind is this test's to end.
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

}  // namespace
