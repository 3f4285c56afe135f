#pragma once
// Runs the built program as a user would: in a pseudo-terminal of its own,
// with a chosen environment, working directory and optional redirections.
// Every read is bounded by a deadline, and a child still running when the
// runner goes is killed by its process id.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"

struct ChildOptions {
    std::string binary = QUILLMERE_BINARY;
    std::vector<std::string> args;         // after the invocation name
    std::vector<std::string> environment;  // the child's whole environment, "NAME=value"
    std::string cwd;                       // empty: the test's own
    // Files in place of the terminal; empty: the terminal.
    std::string stdinFile;
    std::string stdoutFile;
    std::string stderrFile;
    // The terminal's output suspended before the program starts, as Ctrl-S
    // suspends it: every write to the terminal waits.
    bool outputStopped = false;
};

// A run of the program in dir as its working directory, with empty HOME and
// ETC directories of its own there (so no configuration of the machine is
// read), PATH, and TERM=xterm unless term is null.
ChildOptions sandboxedRun(const TempDir& dir, std::vector<std::string> args, const char* term = "xterm");

class PtyProcess {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kDefaultWait{10000};

    explicit PtyProcess(const ChildOptions& options);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Reads the terminal until output() holds text after position from, the
    // child ends or the time is up; true when the text appeared.
    bool waitFor(std::string_view text, Duration within = kDefaultWait, std::size_t from = 0);
    // Types keys into the terminal.
    void send(std::string_view keys);
    // Sends sig to the child, as another process of the user would.
    void signal(int sig);
    // The terminal's modes as they stand now (also after the child ended);
    // false when they cannot be read.
    bool modes(struct termios& out) const;
    // Reads until the child ends and returns its exit status (128 + the
    // number for a signal). When the time is up the child is killed and the
    // result is -1.
    int waitExit(Duration within = kDefaultWait);
    // The child's peak resident memory in kilobytes, once it has ended.
    long peakKilobytes() const { return peakKilobytes_; }
    // Everything the child wrote to the terminal so far.
    const std::string& output() const { return out_; }

private:
    // Reads what is there within the time left; false once nothing more can come.
    bool pump(std::chrono::steady_clock::time_point deadline);
    void drain();
    void reap(bool wait);

    pid_t pid_ = -1;
    int master_ = -1;
    int life_ = -1;  // read end of a pipe that only the child holds open
    bool exited_ = false;
    int status_ = -1;
    long peakKilobytes_ = 0;
    std::string out_;
};
