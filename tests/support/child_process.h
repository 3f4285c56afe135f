#pragma once
// A server binary run by a test: standard input from /dev/null, standard
// output and error to files, and a life pipe whose write end only the child
// holds, so that the test learns the moment it ends without a clock. The
// child dies with the test process.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "platform/descriptor.h"

class ChildProcess {
public:
    struct Files {
        std::string out;  // standard output
        std::string err;  // standard error; the same name as out: both appended to one file
    };
    enum class Wait { Ready, Exited, TimedOut };

    ChildProcess() = default;
    ~ChildProcess() { stop(SIGKILL, std::chrono::milliseconds{0}); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with argv and env (empty: this process's environment);
    // false, with a test failure, when it cannot.
    bool start(std::vector<std::string> argv, const Files& files, std::vector<std::string> env = {});

    // Waits at most limit for ready() to hold, asking again whenever a file
    // in dir is written or moved there. Exited when the child ended first
    // (it is then reaped).
    Wait waitUntil(const std::string& dir, std::chrono::milliseconds limit, const std::function<bool()>& ready);

    // Sends sig, waits at most limit for the end (SIGKILL after it) and
    // reaps the child: its exit status, 128 + n after signal n, or -1 when it
    // had to be killed. The status of the last end when none runs.
    int stop(int sig, std::chrono::milliseconds limit);
    // The same for a child that ends by itself.
    int waitExit(std::chrono::milliseconds limit);

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    void reap(bool ended);

    pid_t pid_ = -1;
    platform::Descriptor life_;
    int status_ = -1;
};
