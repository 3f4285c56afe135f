// The built program at its start: the usage request, the terminal type, an
// interactive run whose starting URL cannot be crawled, and unattended runs
// without a terminal. Each run gets its own working directory, HOME and ETC.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/pty_runner.h"
#include "support/startup_questions.h"

namespace {

// Starts the built binary as a child process, either on a pseudo-terminal or with streams
// redirected to files, and judges it by its exit status, its output and the files it leaves. A
// test builds a Sandbox, turns it into ChildOptions, adds redirections and hands the result to a
// PtyProcess. Typed answers must follow a wait for their prompt, and files are read after
// waitExit, when the child has finished writing. A stream redirected to a file is missing from
// run.output(). Text on the terminal is expected with "\n\r" line ends, text in a file with "\n"
// alone, so the same message has two spellings here.
constexpr const char* kStartFailure = "ERROR: Unable to start Quillmere/1.810\n\r  Possible reasons:\n\r";
// The list expected when no starting URL was obtained. It is searched for directly behind
// kStartFailure as one string, so both the order and the line ends count.
constexpr const char* kAllReasons =
    "\tStarting URL outside desired restrictions.\n\r"
    "\tFile already exists.\n\r"
    "\tNo/invalid starting URL.\n\r"
    "\tUnable to contact initial host.\n\r";
// The list for a URL that was given but refused. Glued to kStartFailure it cannot match the full
// list by accident, because there "File already exists." stands between these two lines.
constexpr const char* kRefusedReasons =
    "\tStarting URL outside desired restrictions.\n\r"
    "\tUnable to contact initial host.\n\r";

// A working directory with empty HOME and ETC directories and a
// configuration file that names the operator, so that validation passes on
// any machine, and asks for no pauses (a starting URL's host is asked for
// its robots.txt before anything else).
struct Sandbox {
    // Must stay the first member: the initializers below use it, and members are initialized in
    // the order of their declaration.
    TempDir dir;
    std::string home = dir.sub("home");
    std::string etc = dir.sub("etc");
    std::string config = dir.write("run.cfg", "user me@example.org\nsleep 0\n");

    // A null term leaves TERM out of the environment, while an empty string adds "TERM=", a
    // variable that is set but empty. The tests treat these as two different cases.
    ChildOptions options(std::vector<std::string> args, const char* term = "xterm") const
    {
        ChildOptions o;
        o.args = std::move(args);
        o.cwd = dir.path();
        o.environment = {"PATH=/usr/bin:/bin", "HOME=" + home, "ETC=" + etc};
        if (term != nullptr) o.environment.push_back(std::string("TERM=") + term);
        return o;
    }
};

}  // namespace

TEST(Startup, UsageRequestPrintsUsageWithoutReadingAnyConfiguration)
{
    for (const char* flag : {"-h", "-H", "-help", "--help"}) {
        Sandbox box;
        // A configuration file in the working directory and one in HOME give the run something to
        // read. Without them, the missing "Configuring from" below would prove nothing.
        box.dir.write(".quillmererc", "user me@example.org\n");
        box.dir.write("home/.quillmererc", "user me@example.org\n");
        ChildOptions options = box.options({flag});
        // With standard error in its own file the usage can be compared as a whole, while the
        // banner stays in run.output().
        options.stderrFile = box.dir.path() + "/stderr.txt";
        PtyProcess run(options);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitExit(), 255) << flag;
        // Standard error is a file here: its lines end in a line feed alone.
        EXPECT_EQ(box.dir.read("stderr.txt"), std::string("A World Wide Web Mirroring and Mapping Tool\n"
                                                          "Usage:\n  ") +
                                                  QUILLMERE_BINARY + " [<environment_file> ...]\n")
            << flag;
        EXPECT_NE(run.output().find("Quillmere/1.810\n\r"), std::string::npos) << "the banner comes first";
        EXPECT_EQ(run.output().find("Configuring from"), std::string::npos) << flag;
    }
}

TEST(Startup, ATerminalTypeWithoutADescriptionRunsWithAnsiSequencesOrNone)
{
    // xterm's clear is the ANSI one too: for it the point is that no note
    // is shown where the description exists.
    constexpr const char* kAnsiClear = "\x1b[H\x1b[2J";
    struct Case {
        const char* term;
        std::string note;  // the one line on standard error
        bool ansi;         // whether the screen is cleared with the ANSI sequence
    };
    // Two unknown names fall back to ANSI sequences with a note, an empty name gets a note and no
    // sequences, and a known name gets no note at all.
    const Case cases[] = {
        {"xterm-ghostty",
         "Note: no terminal description for TERM \"xterm-ghostty\" on this machine; using ANSI sequences.\n", true},
        {"nonsense-term",
         "Note: no terminal description for TERM \"nonsense-term\" on this machine; using ANSI sequences.\n", true},
        {"", "Note: no terminal description for TERM \"\" on this machine; writing no control sequences.\n", false},
        {"xterm", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        Sandbox box;
        // Lives until the end of the round, so it still exists while the child tries the port.
        const RefusingPort refusing;
        ASSERT_NE(refusing.port(), 0);
        // Replaces the run.cfg that Sandbox wrote, under the same name, so box.config still names
        // the right file. With "interactive false" and an "add" line the run needs no answers.
        box.dir.write("run.cfg", "user me@example.org\nsleep 0\ninteractive false\nlocalpath ./m\nadd http://127.0.0.1:" +
                                     std::to_string(refusing.port()) + "/\n");
        ChildOptions options = box.options({box.config}, c.term);
        options.stderrFile = box.dir.path() + "/stderr.txt";
        PtyProcess run(options);
        ASSERT_TRUE(run.started());
        // A refused connection is not a failure to start: the URL was accepted and the crawl ran,
        // so the status is 0.
        EXPECT_EQ(run.waitExit(), 0) << run.output();
        EXPECT_EQ(box.dir.read("stderr.txt"), c.note);
        EXPECT_NE(run.output().find("Current URL: http://127.0.0.1:"), std::string::npos) << run.output();
        // Comparing two bools checks both directions: the sequence must be there when ansi is true
        // and absent when it is false.
        EXPECT_EQ(run.output().find(kAnsiClear) != std::string::npos, c.ansi) << run.output();
        // Stricter than the clear sequence alone: without ANSI no escape character of any kind may
        // appear.
        if (!c.ansi) {
            EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << run.output();
        }
    }
}

TEST(Startup, InteractiveRunWithARefusedStartingUrlCannotStart)
{
    // ftp is a scheme whose links are never fetched: dispatch refuses it. The
    // long answer is cut at the field width, never written past it.
    for (const std::string& url : {std::string("ftp://127.0.0.1/file"), "ftp://127.0.0.1/" + std::string(3000, 'x')}) {
        Sandbox box;
        PtyProcess run(box.options({box.config}));
        ASSERT_TRUE(run.started());
        answerStartupQuestions(run, url);
        EXPECT_EQ(run.waitExit(), 255) << url.size();
        EXPECT_NE(run.output().find(std::string(kStartFailure) + kRefusedReasons), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("File already exists."), std::string::npos);
    }
}

TEST(Startup, CtrlDAtAQuestionEndsThatAnswerNotTheKeyboard)
{
    Sandbox box;
    const std::string mirror = box.dir.sub("mirror");
    PtyProcess run(box.options({box.config}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor("Enter starting URL: "));
    run.send("\x04");  // end of input for this line only
    // The order of the rows is the order in which the program asks. A question added or moved
    // there has to be changed here too, or waitFor waits for the wrong prompt.
    const std::pair<const char*, std::string> steps[] = {
        {"Enter local path [\"none\" for log files only]: ", mirror},
        {"Host restriction [yes|no|host|.domain]: ", "no"},
        {"Enter maximum depth [0 for unlimited]: ", "1"},
    };
    for (const auto& [prompt, answer] : steps) {
        ASSERT_TRUE(run.waitFor(prompt)) << prompt << "\n" << run.output();
        // A carriage return is what the Enter key sends on a terminal.
        run.send(answer + "\r");
    }
    // The answer ended by Ctrl-D left no starting URL, so the run fails with the full list of
    // reasons, although the other answers were good.
    EXPECT_EQ(run.waitExit(), 255);
    // The later answers were taken: the local path holds the maps, and the
    // host answer "no" asked no subtree question.
    EXPECT_NE(run.output().find("Creating: Local map file: " + mirror + "/locindex.html"), std::string::npos)
        << run.output();
    EXPECT_EQ(run.output().find("Should the host's subtree"), std::string::npos);
    EXPECT_NE(run.output().find(std::string(kStartFailure) + kAllReasons), std::string::npos);
}

TEST(Startup, AcceptedStartingUrlRunsTheCrawlToItsEnd)
{
    Sandbox box;
    const RefusingPort refusing;
    const int port = refusing.port();
    // Stops here when no port could be had, as the URL would otherwise name port 0.
    ASSERT_NE(port, 0);
    PtyProcess run(box.options({box.config}));
    answerStartupQuestions(run, "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(run.waitExit(), 0) << run.output();
    EXPECT_NE(run.output().find("Current URL: http://127.0.0.1:" + std::to_string(port) + "/\n\r"), std::string::npos);
    EXPECT_EQ(run.output().find("Unable to start"), std::string::npos);
    const std::string map = box.dir.read("mapindex.html");
    // Guards the next line: with fewer than 6 characters the unsigned subtraction would wrap round
    // to a huge position and substr would throw.
    ASSERT_GE(map.size(), 6u);
    // "</ul>\n" is 6 characters. The closing tag at the very end shows that the map was finished
    // and not just begun.
    EXPECT_EQ(map.substr(map.size() - 6), "</ul>\n");
}

TEST(Startup, RunsWithTermUnset)
{
    Sandbox box;
    // The null pointer leaves TERM out altogether, unlike the empty TERM in the test of terminal
    // types.
    PtyProcess run(box.options({box.config}, nullptr));
    answerStartupQuestions(run, "ftp://127.0.0.1/file");
    EXPECT_EQ(run.waitExit(), 255);
    EXPECT_EQ(run.output().find("termcap"), std::string::npos);
    // The basic descriptions carry padding marks; they never reach the screen.
    EXPECT_EQ(run.output().find("$<"), std::string::npos);
    EXPECT_NE(run.output().find(std::string(kStartFailure) + kRefusedReasons), std::string::npos) << run.output();
}

TEST(Startup, WithoutATerminalTheRunNeverWaitsAndWritesNoControlSequences)
{
    Sandbox box;
    ChildOptions options = box.options({box.config});
    // Reading /dev/null gives end of file at once, so a question that waited for a key would have
    // nothing to wait for.
    options.stdinFile = "/dev/null";
    options.stdoutFile = box.dir.path() + "/stdout.txt";
    PtyProcess run(options);
    // Every question meets the end of input: no starting URL, all reasons.
    EXPECT_EQ(run.waitExit(), 255);
    const std::string out = box.dir.read("stdout.txt");
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // Lines there end in a line feed alone, so that grep finds their starts.
    EXPECT_NE(out.find("\n Quillmere/1.810\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_NE(out.find("Enter starting URL: "), std::string::npos);
    EXPECT_NE(out.find("Enter maximum depth [0 for unlimited]: "), std::string::npos);
    // Standard error is not redirected here and still goes to the pseudo-terminal. That is why the
    // failure text is sought in run.output() and with "\n\r", while the questions are in the file.
    EXPECT_NE(run.output().find(std::string(kStartFailure) + kAllReasons), std::string::npos) << run.output();
}

TEST(Startup, MessageBoxWaitsForAKeyOnlyWhenOneCanArrive)
{
    // An "add" line without a server is fatal, after an ERROR box.
    const std::string erase = [] {
        std::string e;
        // One round returns to the first column, clears to the end of the line and moves up a row.
        // The return has to come first, because the clearing starts at the cursor. Six rounds take
        // six rows off the screen.
        for (int i = 0; i < 6; ++i) e += "\r\x1b[K\x1b[1A";
        return e;
    }();
    for (bool terminal : {true, false}) {
        Sandbox box;
        const std::string config = box.dir.write("add.cfg", "user me@example.org\ninteractive false\nadd /nohost/page.html\n");
        ChildOptions options = box.options({config});
        if (!terminal) {
            options.stdinFile = "/dev/null";
            options.stdoutFile = box.dir.path() + "/stdout.txt";
        }
        PtyProcess run(options);
        if (terminal) {
            // Waits for the rule below the prompt as well, so that the key is sent once the box
            // has been drawn that far.
            ASSERT_TRUE(run.waitFor("[Press enter to continue]\n\r-----------------------------------------")) << run.output();
            run.send("\r");
        }
        EXPECT_EQ(run.waitExit(), 255) << terminal;
        const std::string out = terminal ? run.output() : box.dir.read("stdout.txt");
        const std::string message = terminal ? "  ERROR:\n\r\n\rERROR: no starting server or invalid URL.\n\r"
                                             : "  ERROR:\n\nERROR: no starting server or invalid URL.\n";
        EXPECT_NE(out.find(message), std::string::npos) << out;
        // The box is wiped after the key press at a terminal. In a file it must stay, with no
        // erase sequence behind it.
        EXPECT_EQ(out.find(erase) != std::string::npos, terminal) << out;
    }
}

TEST(Startup, VersionRequestPrintsTheVersionAndSucceeds)
{
    Sandbox box;
    // TERM is left out, so the version request has to work without a terminal type.
    ChildOptions options = box.options({"--version"}, nullptr);
    options.stdoutFile = box.dir.path() + "/stdout.txt";
    PtyProcess run(options);
    EXPECT_EQ(run.waitExit(), 0);
    // The whole output is compared, so a banner or a control sequence before the version would
    // fail the test.
    EXPECT_EQ(box.dir.read("stdout.txt"), "Quillmere/1.810\n");
}

TEST(Startup, AStartingHostThatDoesNotResolveIsNamedAmongTheReasons)
{
    // Its message is shown while the configuration is read, before the
    // screen is cleared; the reasons must still name it.
    Sandbox box;
    // Names under .invalid are reserved never to resolve, so the lookup fails on any machine.
    const std::string config = box.dir.write(
        "unresolved.cfg", "user me@example.org\ninteractive false\nadd http://no-such-host.invalid/\n");
    ChildOptions options = box.options({config});
    options.stderrFile = box.dir.path() + "/stderr.txt";
    PtyProcess run(options);
    EXPECT_EQ(run.waitExit(), 255);
    // The leading tab ties the match to an entry in the list of reasons, which is indented that
    // way.
    EXPECT_NE(box.dir.read("stderr.txt").find("\tUnable to resolve host name: no-such-host.invalid\n"),
              std::string::npos)
        << box.dir.read("stderr.txt");
}

TEST(Startup, ConfigurationWarningsGoToTheScreenOrToStandardErrorInPlainOutput)
{
    // The numbers are the lines of warn.cfg below: the misspelt localpth is its fourth line and
    // Command_html its eighth. That command is 18 characters, 240 blanks and 14 more, 272 in all
    // and so over 255. Cut at 255 it would still be a complete tar command without its rm, hence
    // the demand that the whole value is ignored.
    const std::vector<std::string> warnings = {
        "Unknown keyword localpth in @ line 4; ignored (did you mean localpath?)",
        "restricthost in @ line 5 is neither true nor false; read as false",
        "restrictdepth in @ line 6 is not a number; read as 0",
        "user: in @ line 7 has no blank after the colon; ignored",
        "Command_html in @ line 8 is longer than 255 characters; ignored, the earlier value stays",
    };
    for (bool screen : {true, false}) {
        Sandbox box;
        // Nothing to crawl: the run ends after the configuration, unattended.
        const std::string config = box.dir.write(
            "warn.cfg", "user me@example.org\nsleep 0\ninteractive false\nlocalpth ./m\nrestricthost yes\n"
                        "restrictdepth two\nuser:other@example.org\nCommand_html tar czf %l.tgz %l " +
                            std::string(240, ' ') + "&& rm -rf %l.d\n");
        // The bare name is passed, not the path in config, because the warnings are expected to
        // name the file as it was given. It is found since the child runs in box.dir.
        ChildOptions options = box.options({"warn.cfg"});
        options.stderrFile = box.dir.path() + "/stderr.txt";
        if (!screen) {
            options.stdinFile = "/dev/null";
            options.stdoutFile = box.dir.path() + "/stdout.txt";
        }
        PtyProcess run(options);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitExit(), 255);
        const std::string out = screen ? run.output() : box.dir.read("stdout.txt");
        const std::string err = box.dir.read("stderr.txt");
        // Taken by value, as the placeholder is replaced in the copy and the list is needed again
        // in the second round.
        for (std::string line : warnings) {
            line.replace(line.find("@ line"), 1, "warn.cfg");
            // Together with the next check this puts a warning in exactly one place: on the screen
            // with a terminal, on standard error without one.
            EXPECT_EQ(out.find(line) != std::string::npos, screen) << screen << line << "\n" << out;
            EXPECT_EQ(err.find(line + "\n") != std::string::npos, !screen) << screen << line << "\n" << err;
        }
    }
}

TEST(Startup, ANamedFileThatCannotBeReadEndsAnUnattendedRunBeforeAnyMap)
{
    struct Case {
        std::string argument;
        std::string reason;
    };
    const Case cases[] = {
        {"nosuch.cfg", "No such file or directory"},
        {"sub", "Is a directory"},
        {"sub/nosuch/x.cfg", "No such file or directory"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.dir.sub("sub");
        // The readable file comes first on purpose. The last check of the loop then shows that not
        // even this one was used before the bad argument ended the run.
        ChildOptions options = box.options({box.config, c.argument});
        options.stdinFile = "/dev/null";
        options.stdoutFile = box.dir.path() + "/stdout.txt";
        options.stderrFile = box.dir.path() + "/stderr.txt";
        PtyProcess run(options);
        EXPECT_EQ(run.waitExit(), 255) << c.argument;
        // An exact comparison: the reason is the system's own error text, and nothing else may be
        // on standard error.
        EXPECT_EQ(box.dir.read("stderr.txt"),
                  "\nError: cannot read configuration file " + c.argument + ": " + c.reason + "\n  Aborting.\n");
        EXPECT_FALSE(platform::fileExists(box.dir.file("mapindex.html"))) << c.argument;
        EXPECT_EQ(box.dir.read("stdout.txt").find("Configuring from"), std::string::npos) << c.argument;
    }
}

TEST(Startup, AMissingNamedFileAtATerminalMakesTheRunAskTheQuestions)
{
    Sandbox box;
    // The same pair of arguments as in the unattended test, but at a terminal someone can answer,
    // so the missing file is reported and the questions follow.
    PtyProcess run(box.options({box.config, "nosuch.cfg"}));
    ASSERT_TRUE(run.started());
    answerStartupQuestions(run, "ftp://127.0.0.1/file");
    EXPECT_EQ(run.waitExit(), 255);
    EXPECT_NE(run.output().find("Unable to open environment file: nosuch.cfg\n\r"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find(std::string(kStartFailure) + kRefusedReasons), std::string::npos) << run.output();
}

TEST(Startup, AnArgumentLikeAnUnknownOptionIsRefusedWithTheUsage)
{
    // The refused argument is the last one in each row, which the checks rely on through
    // args.back(). "--Version" shows that case matters, and the last two rows that "--version" and
    // "--help" are not accepted behind a file name.
    const std::vector<std::vector<std::string>> runs = {
        {"--Version"}, {"--verbose"}, {"--"}, {"run.cfg", "--version"}, {"run.cfg", "--help"},
    };
    for (const std::vector<std::string>& args : runs) {
        Sandbox box;
        ChildOptions options = box.options(args);
        options.stdinFile = "/dev/null";
        options.stdoutFile = box.dir.path() + "/stdout.txt";
        options.stderrFile = box.dir.path() + "/stderr.txt";
        PtyProcess run(options);
        EXPECT_EQ(run.waitExit(), 255) << args.back();
        EXPECT_EQ(box.dir.read("stderr.txt"), "Unknown option: " + args.back() +
                                                  "\nA World Wide Web Mirroring and Mapping Tool\nUsage:\n  " +
                                                  QUILLMERE_BINARY + " [<environment_file> ...]\n");
        EXPECT_EQ(box.dir.read("stdout.txt").find("Configuring from"), std::string::npos) << args.back();
    }
}

TEST(Startup, AStartingUrlWhosePortIsNoneEndsTheRunBeforeAnyServerIsAsked)
{
    // 65536 more than the server's port is the server's port in 16 bits.
    ScriptedHttpServer server;
    // With a server on port 40000 the first text is 105536, whose low 16 bits are 40000 again, and
    // the second is "40000x", which a reader stopping at the first non-digit would take as 40000.
    // Either mistake would reach the listening server.
    for (const std::string& port : {std::to_string(server.port() + 65536), std::to_string(server.port()) + "x"}) {
        SCOPED_TRACE(port);
        Sandbox box;
        const std::string url = "http://127.0.0.1:" + port + "/";
        const std::string config =
            box.dir.write("port.cfg", "user me@example.org\ninteractive false\nsleep 0\nadd " + url + "\n");
        ChildOptions options = box.options({config});
        options.stdinFile = "/dev/null";
        options.stdoutFile = box.dir.path() + "/stdout.txt";
        PtyProcess run(options);
        EXPECT_EQ(run.waitExit(), 255);
        EXPECT_NE(box.dir.read("stdout.txt")
                      .find("ERROR: invalid port (not a number from 1 to 65535) in starting URL " + url + "\n"),
                  std::string::npos)
            << box.dir.read("stdout.txt");
    }
    // Counted once for both rounds, since they share the server. Zero connections means that not
    // even robots.txt was asked for.
    EXPECT_EQ(server.connections(), 0u);
}
