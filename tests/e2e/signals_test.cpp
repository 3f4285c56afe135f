// The built program ended by a signal: an interrupt in the pause before a
// request, a termination in the middle of a crawl, the termination, trap and
// quit signals during the start-up questions, a command that the interrupt
// ended, a signal while the terminal holds up the banner, and interrupts and
// terminations at random moments of short crawls. Each run leaves its maps
// closed with every list they opened (or none at all), no staged copy, the
// terminal as it found it and the signal number as its exit status.

#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/http_server.h"
#include "support/map_form.h"
#include "support/pty_runner.h"
#include "support/startup_questions.h"

namespace {

struct Sandbox {
    TempDir dir;
    std::string home = dir.sub("home");
    std::string etc = dir.sub("etc");
    std::string mirror = dir.sub("mirror");

    ChildOptions options(const std::string& config) const
    {
        ChildOptions o;
        o.args = {dir.write("run.cfg", config)};
        o.cwd = dir.path();
        o.environment = {"PATH=/usr/bin:/bin", "HOME=" + home, "ETC=" + etc, "TERM=xterm"};
        return o;
    }
};

// The terminal takes lines with echo again, as before the program started.
void expectTerminalRestored(const PtyProcess& run)
{
    struct termios modes {};
    ASSERT_TRUE(run.modes(modes));
    EXPECT_NE(modes.c_lflag & ECHO, 0u);
    EXPECT_NE(modes.c_lflag & ICANON, 0u);
}

void expectClosed(const Sandbox& box, const std::string& map)
{
    const std::string text = box.dir.read("mirror/" + map);
    ASSERT_GE(text.size(), 6u) << map;
    EXPECT_EQ(text.substr(text.size() - 6), "</ul>\n") << map;
    EXPECT_NE(text.find("<B>Started by me@example.org</B><BR>\n<ul>\n"), std::string::npos) << map;
}

TEST(Signals, AnInterruptInThePauseClosesBothMapsAndEndsWithItsNumber)
{
    Sandbox box;
    ScriptedHttpServer site;
    PtyProcess run(box.options("user me@example.org\nsleep 30\n"));
    ASSERT_TRUE(run.started());
    answerStartupQuestions(run, "http://127.0.0.1:" + std::to_string(site.port()) + "/", box.mirror);
    // The pause before the starting URL's robots.txt is the first place
    // that reads keys once the maps are open: a help request shows it has
    // begun, and once its box is gone the pause goes on.
    ASSERT_TRUE(run.waitFor("Creating: Remote map file: ")) << run.output();
    run.send("h");
    ASSERT_TRUE(run.waitFor("System paused.")) << run.output();
    const std::size_t shown = run.output().find("System paused.");
    run.send("\r");
    ASSERT_TRUE(run.waitFor("\r\x1b[K\x1b[1A", PtyProcess::kDefaultWait, shown)) << run.output();
    run.send("\x03");
    EXPECT_EQ(run.waitExit(), 2) << run.output();
    expectClosed(box, "locindex.html");
    expectClosed(box, "mapindex.html");
    EXPECT_TRUE(site.requests().empty());
    expectTerminalRestored(run);
}

// The maps and the output to a file hold their lines in blocks; a run ended
// in the middle still has every line written before the signal, whole, and
// the closing line after them.
TEST(Signals, ATerminationDuringACrawlKeepsEveryLineWrittenBeforeIt)
{
    Sandbox box;
    ScriptedHttpServer site;
    const std::string server = "http://127.0.0.1:" + std::to_string(site.port());
    site.on("/a.html", ScriptedHttpServer::reply(200, {"Content-Type: text/html"},
                                                 "<a href=\"b.html\">b</a> <a href=\"c.html\">c</a>"));
    CannedReply never;
    never.silent = true;
    site.on("/b.html", never);
    ChildOptions options = box.options("user me@example.org\nsleep 0\nrestrictdepth 0\ninteractive false\n"
                                       "localpath " + box.mirror + "\nadd " + server + "/a.html\n");
    options.stdinFile = "/dev/null";
    options.stdoutFile = box.dir.file("stdout.txt");
    PtyProcess run(options);
    // Asking for b.html, the run has done all of a.html.
    ASSERT_TRUE(site.waitForRequests(3));
    ASSERT_EQ(site.targets(), (std::vector<std::string>{"/robots.txt", "/a.html", "/b.html"}));
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(), 15) << run.output();

    expectClosed(box, "locindex.html");
    expectClosed(box, "mapindex.html");
    const std::string local = box.dir.read("mirror/locindex.html");
    const std::string remote = box.dir.read("mirror/mapindex.html");
    EXPECT_NE(local.find("<b>/127.0.0.1_" + std::to_string(site.port()) + "/a.html</b>"), std::string::npos) << local;
    EXPECT_NE(remote.find("<b>" + server + "/a.html</b>"), std::string::npos) << remote;
    // a.html's entry is complete, down to the end of its link list.
    for (const std::string* map : {&local, &remote}) {
        EXPECT_NE(map->find("b.html</b></a>\n<li>Link: "), std::string::npos) << *map;
        EXPECT_NE(map->find("c.html</b></a>\n</ol>\n"), std::string::npos) << *map;
    }

    const std::string out = box.dir.read("stdout.txt");
    EXPECT_NE(out.find("Current URL: " + server + "/a.html\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    LINK:     b.html\n    LINK:     c.html\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Current URL: " + server + "/b.html\n"), std::string::npos) << out;
    // The handler's own line end comes last, after every whole line.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.substr(out.size() - 3), "\n\n\r") << out;
}

TEST(Signals, ASignalDuringTheStartUpQuestionsLeavesNoMapFile)
{
    struct Case {
        const char* name;
        int sig;            // sent by another process, or 0
        const char* key;    // typed at the terminal
        int status;
    } cases[] = {
        {"a termination request", SIGTERM, nullptr, 15},
        {"a trap", SIGTRAP, nullptr, 5},
        {"the quit key, in place of a console break", 0, "\x1c", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        PtyProcess run(box.options("user me@example.org\n"));
        ASSERT_TRUE(run.waitFor("Enter starting URL: ")) << run.output();
        if (c.key != nullptr)
            run.send(c.key);
        else
            run.signal(c.sig);
        EXPECT_EQ(run.waitExit(), c.status) << run.output();
        for (const char* map : {"locindex.html", "mapindex.html"})
            EXPECT_FALSE(platform::fileExists(box.dir.file(map))) << map;
        expectTerminalRestored(run);
    }
}

TEST(Signals, ACommandEndedByAnInterruptEndsTheRunAsTheInterruptWould)
{
    Sandbox box;
    ScriptedHttpServer site;
    site.on("/a.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a"));
    const std::string config = "user me@example.org\nsleep 0\ninteractive false\nlocalpath " + box.mirror +
                               "\nCommand_default kill -INT $$\nadd http://127.0.0.1:" +
                               std::to_string(site.port()) + "/a.gif\n";
    PtyProcess run(box.options(config));
    EXPECT_EQ(run.waitExit(), 2) << run.output();
    EXPECT_EQ(site.targets(), (std::vector<std::string>{"/robots.txt", "/a.gif"}));
    expectClosed(box, "locindex.html");
    expectClosed(box, "mapindex.html");
    expectTerminalRestored(run);
}

// Whether the process is inside a write to a terminal that takes nothing
// (its output stopped): within a bounded wait.
bool waitUntilWriting(pid_t pid)
{
    const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + PtyProcess::kDefaultWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        long number = -1;
        if (in >> number && number == SYS_write) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The banner is the first thing written; with the terminal's output stopped
// (Ctrl-S) the write waits, and the signal finds the program there. It
// ended it by the default action, the terminal left in crawl mode.
TEST(Signals, ASignalWhileTheTerminalHoldsUpTheBannerRestoresItAndEndsWithItsNumber)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Sandbox box;
        ChildOptions options = box.options("user me@example.org\n");
        options.outputStopped = true;
        PtyProcess run(options);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(waitUntilWriting(run.pid()));
        run.signal(sig);
        EXPECT_EQ(run.waitExit(), sig) << run.output();
        expectTerminalRestored(run);
        for (const char* map : {"locindex.html", "mapindex.html"})
            EXPECT_FALSE(platform::fileExists(box.dir.file(map))) << map;
    }
}

// A site of a few pages and images, one of them large enough that a save
// takes a while.
void serveShortSite(ScriptedHttpServer& site)
{
    const auto page = [](const std::string& body) {
        return ScriptedHttpServer::reply(200, {"Content-Type: text/html"}, "<html><body>" + body + "</body></html>");
    };
    site.on("/", page("<a href=\"a.html\">a</a> <a href=\"b.html\">b</a> <img src=\"i.gif\"> "
                      "<a href=\"c/d.html\">d</a> <img src=\"big.gif\">"));
    site.on("/a.html", page("<a href=\"b.html\">b</a> <a href=\"c/e.html\">e</a> <img src=\"i.gif\">"));
    site.on("/b.html", page("<a href=\"/\">home</a> <a href=\"c/d.html\">d</a>"));
    site.on("/c/d.html", page("<a href=\"e.html\">e</a> <a href=\"../a.html\">a</a>"));
    site.on("/c/e.html", page("<p>" + std::string(20000, 'e') + "</p>"));
    site.on("/i.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a" + std::string(500, 'i')));
    site.on("/big.gif", ScriptedHttpServer::reply(200, {"Content-Type: image/gif"}, "GIF89a" + std::string(300000, 'g')));
}

// What is wrong with a run's end; empty when nothing is.
std::string signalledRunFault(const Sandbox& box, const PtyProcess& run, int status, int sig)
{
    std::string fault;
    if (status != sig && status != 0) fault += "exit status " + std::to_string(status) + "; ";
    for (const char* map : {"locindex.html", "mapindex.html"}) {
        const std::string name = box.mirror + "/" + map;
        if (!platform::fileExists(name)) {
            if (status == 0) fault += std::string(map) + " missing after a finished run; ";
            continue;
        }
        const std::string text = box.dir.read("mirror/" + std::string(map));
        if (const std::string wrong = mapFormFault(text); !wrong.empty()) fault += std::string(map) + ": " + wrong + "; ";
        if (status == 0 && !text.ends_with("</ul>\n")) fault += std::string(map) + " unfinished; ";
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.mirror)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".quillmere-") && name.ends_with(".part")) fault += "staging file left: " + name + "; ";
    }
    struct termios modes {};
    if (!run.modes(modes) || (modes.c_lflag & ECHO) == 0 || (modes.c_lflag & ICANON) == 0)
        fault += "terminal not restored; ";
    return fault;
}

struct SignalledRun {
    int sig = 0;
    std::chrono::microseconds after{0};
    int status = -1;
    std::string fault{};
    // From the banner to the end of the run: the span signal moments count in.
    std::chrono::microseconds ranFor{0};
};

std::string shortSiteConfig(const Sandbox& box, const ScriptedHttpServer& site)
{
    return "user me@example.org\nsleep 0\nrestrictdepth 0\ninteractive false\nlocalpath " + box.mirror +
           "\nadd http://127.0.0.1:" + std::to_string(site.port()) + "/\n";
}

// The program is running its own code (before, the loader's, a signal ends
// it by the default action whatever the program does) once its banner shows.
constexpr std::string_view kBannerLine = " A World Wide Web Mirroring and Mapping Tool";

// One short crawl, with sig sent the given time after its banner (none:
// zero sig).
SignalledRun crawlSignalled(const ScriptedHttpServer& site, int sig, std::chrono::microseconds after)
{
    SignalledRun result{sig, after};
    Sandbox box;
    PtyProcess run(box.options(shortSiteConfig(box, site)));
    if (!run.started() || !run.waitFor(kBannerLine)) {
        result.fault = "no banner: " + run.output();
        return result;
    }
    const auto banner = std::chrono::steady_clock::now();
    // Not a wait for anything: the moment the signal comes is the point.
    std::this_thread::sleep_for(after);
    if (sig != 0) run.signal(sig);
    result.status = run.waitExit();
    result.ranFor = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - banner);
    result.fault = signalledRunFault(box, run, result.status, sig);
    return result;
}

// Interrupts and terminations at moments drawn across a whole short crawl:
// the start, the banner, the maps' opening, a save, a commit, the end. The
// seed is reported (QUILLMERE_SIGNAL_SEED repeats a series); runs go in
// parallel, each worker with a server of its own.
TEST(Signals, SignalsAtRandomMomentsLeaveClosedMapsNoStagedCopyAndTheTerminalRestored)
{
    constexpr int kWorkers = 10;
    constexpr int kRunsEach = 10;
    const char* given = std::getenv("QUILLMERE_SIGNAL_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::cout << "signal moments seeded with " << seed << "\n";

    // How long a whole crawl takes here from its banner, where the moments
    // count from, sets the span they are drawn from. (Measured from the
    // start, the span held the start-up too, which in a slow build is most
    // of it: half the moments then fell after the run.)
    ScriptedHttpServer calibration;
    serveShortSite(calibration);
    const SignalledRun whole = crawlSignalled(calibration, 0, {});
    const std::chrono::microseconds span = whole.ranFor;
    ASSERT_EQ(whole.status, 0) << whole.fault;
    ASSERT_EQ(whole.fault, "");

    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, span.count());
    std::vector<SignalledRun> runs(kWorkers * kRunsEach);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].sig = i % 2 == 0 ? SIGINT : SIGTERM;
        runs[i].after = std::chrono::microseconds(moment(random));
    }
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&runs, w] {
            ScriptedHttpServer site;
            serveShortSite(site);
            for (int r = 0; r < kRunsEach; ++r) {
                SignalledRun& run = runs[static_cast<std::size_t>(w * kRunsEach + r)];
                run = crawlSignalled(site, run.sig, run.after);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    int finished = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const SignalledRun& run = runs[i];
        if (run.status == 0) ++finished;
        EXPECT_EQ(run.fault, "") << "seed " << seed << ", run " << i << ": signal " << run.sig << " after "
                                 << run.after.count() << " us of " << span.count() << ", status " << run.status;
    }
    // Most moments fall inside the run; a series where none did tested nothing.
    EXPECT_LT(finished, static_cast<int>(runs.size()) / 2) << "seed " << seed;
}

}  // namespace
