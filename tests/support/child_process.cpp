/*
 * Runs a program for a test and learns of its end from a pipe. start() leaves the write end open
 * in the child alone, so the read end reports a hang-up once the child is gone. waitUntil() and
 * waitExit() poll that end; stop() sends a signal and then relies on waitExit(). Each end seen or
 * forced goes through reap(), which collects the process and leaves the result in status_ for
 * later calls.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pointers lead into the given strings, which must outlive the result unchanged; execve needs
// the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Never negative, because poll() takes a negative time as no limit. Fractions are cut: 0.4 ms left
// gives 0.
int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool ChildProcess::start(std::vector<std::string> argvText, const Files& files, std::vector<std::string> envText)
{
    if (envText.empty())
        for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    // Built before the fork, since allocating memory is not async-signal-safe.
    std::vector<char*> argv = pointers(argvText);
    std::vector<char*> envp = pointers(envText);
    const bool oneFile = files.out == files.err;

    int lifePipe[2];
    if (::pipe2(lifePipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return false;
    }
    platform::Descriptor lifeRead(lifePipe[0]);
    platform::Descriptor lifeWrite(lifePipe[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Between fork and exec: only async-signal-safe calls.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl() took effect sends no death signal; the changed parent
        // id reveals it.
        if (::getppid() != parent) ::_exit(126);
        ::fcntl(lifeWrite.get(), F_SETFD, 0);
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | (oneFile ? O_APPEND : 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(files.out.c_str(), flags, 0644);
        const int err = oneFile ? out : ::open(files.err.c_str(), flags, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(125);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return false;
    }
    pid_ = pid;
    // The parent's write end closes on return; kept open, it would hide the child's end from
    // poll().
    life_ = std::move(lifeRead);
    return true;
}

ChildProcess::Wait ChildProcess::waitUntil(const std::string& dir, milliseconds limit,
                                           const std::function<bool()>& ready)
{
    if (!running()) return Wait::Exited;
    // The watch is made before the first look, so no write after that look
    // goes unseen.
    platform::Descriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch || ::inotify_add_watch(watch.get(), dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ADD_FAILURE() << "no inotify watch on " << dir << ": " << std::strerror(errno);
        return Wait::TimedOut;
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (ready()) return Wait::Ready;
        const int left = millisecondsLeft(deadline);
        if (left == 0) return Wait::TimedOut;
        pollfd fds[2] = {{life_.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
        if (::poll(fds, 2, left) < 0 && errno != EINTR) return Wait::TimedOut;
        // A hang-up arrives as POLLHUP, not necessarily POLLIN, so any event counts.
        if (fds[0].revents != 0) {
            reap(true);
            return Wait::Exited;
        }
        char events[4096];
        // Only the wake-up matters, not the events; left unread, they would make the next poll()
        // return at once.
        while (::read(watch.get(), events, sizeof events) > 0) {
        }
    }
}

int ChildProcess::stop(int sig, milliseconds limit)
{
    if (!running()) return status_;
    ::kill(pid_, sig);
    return waitExit(limit);
}

int ChildProcess::waitExit(milliseconds limit)
{
    if (!running()) return status_;
    const auto deadline = Clock::now() + limit;
    bool ended = false;
    for (int left = millisecondsLeft(deadline); !ended && left > 0; left = millisecondsLeft(deadline)) {
        pollfd p{life_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno != EINTR) break;
        ended = ready > 0;
    }
    // Once killed, the child can be waited for without a limit; reap(false) then records -1.
    if (!ended) ::kill(pid_, SIGKILL);
    reap(ended);
    return status_;
}

// An exit with 3 gives 3, an end by SIGTERM (15) gives 143.
void ChildProcess::reap(bool ended)
{
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    life_.reset();
    if (!ended) status_ = -1;
    else if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) status_ = 128 + WTERMSIG(status);
}
