// The built program ended by a signal: an interrupt in the pause before a
// request, a termination in the middle of a crawl, the termination, trap and
// quit signals during the start-up questions, and a command that the
// interrupt ended. Each run leaves its
// maps closed (or none at all), the terminal as it found it and the signal
// number as its exit status.

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "support/http_server.h"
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

}  // namespace
