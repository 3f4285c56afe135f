/*
 * Starts a child on a fresh pseudo-terminal and follows it until it ends. The constructor opens
 * the terminal's master and a pipe, then forks; the parent gives up the pipe's write end, so a
 * hang-up there tells of the child's end. The waiting methods loop over pump, which polls both
 * descriptors, appends terminal output to one buffer and reaps the child after the hang-up. Output
 * is gathered only during such a wait, so output() grows only through waitFor and waitExit.
 */
#include "support/pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The pointers lead into the strings of texts, which must outlive the result unchanged. The
// closing null is how execve finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
void redirect(const char* file, int fd, int flags)
{
    if (file == nullptr) return;
    const int f = ::open(file, flags, 0644);
    if (f < 0) ::_exit(126);
    ::dup2(f, fd);
    ::close(f);
}

}  // namespace

PtyProcess::PtyProcess(const ChildOptions& options)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // Each early return leaves pid_ at -1, so started() is false; the destructor still closes what
    // was opened.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char slaveName[128];
    if (::ptsname_r(master_, slaveName, sizeof slaveName) != 0) return;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    // The write end is left without close-on-exec, so it stays open across the child's exec and
    // closes when the child ends.
    int lifePipe[2];
    if (::pipe(lifePipe) != 0) return;
    ::fcntl(lifePipe[0], F_SETFD, FD_CLOEXEC);
    life_ = lifePipe[0];

    // All strings and pointer arrays are made before the fork, since allocating memory in the
    // child is not async-signal-safe.
    std::vector<std::string> argvText{options.binary};
    argvText.insert(argvText.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envText = options.environment;
    std::vector<char*> argv = pointers(argvText);
    std::vector<char*> envp = pointers(envText);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const char* in = options.stdinFile.empty() ? nullptr : options.stdinFile.c_str();
    const char* out = options.stdoutFile.empty() ? nullptr : options.stdoutFile.c_str();
    const char* err = options.stderrFile.empty() ? nullptr : options.stderrFile.c_str();
    const bool stopped = options.outputStopped;

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // After setsid the child has no controlling terminal, which lets TIOCSCTTY make this one
        // its own.
        const int slave = ::open(slaveName, O_RDWR);
        if (slave < 0) ::_exit(125);
        ::ioctl(slave, TIOCSCTTY, 0);
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        ::ioctl(slave, TIOCSWINSZ, &size);
        // The program writes its own line ends; the terminal must hand them
        // over as they were written.
        struct termios modes {};
        if (::tcgetattr(slave, &modes) == 0) {
            modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
            ::tcsetattr(slave, TCSANOW, &modes);
        }
        // Suspended before exec, so even the program's first write to the terminal waits.
        if (stopped) ::tcflow(slave, TCOOFF);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
        if (slave > 2) ::close(slave);
        // Redirections come before chdir, so relative file names count from the test's directory,
        // not from cwd. The exit status tells which step failed: 124 chdir, 125 terminal, 126
        // redirection, 127 exec.
        redirect(in, STDIN_FILENO, O_RDONLY);
        redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(124);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(lifePipe[1]);
    // A failed fork stores -1 here, which started() reports as not started.
    pid_ = pid;
}

PtyProcess::~PtyProcess()
{
    // Once reaped, the process id may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (master_ >= 0) ::close(master_);
    if (life_ >= 0) ::close(life_);
}

void PtyProcess::drain()
{
    char buf[4096];
    for (;;) {
        // The master is non-blocking: an empty buffer gives an error that ends the loop instead of
        // a wait.
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) out_.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else return;
    }
}

// Collects the child's status and resource usage in one call. A child ended by SIGKILL (9) gets
// status 137, as 128 + 9. Without wait, a child still running changes nothing.
void PtyProcess::reap(bool wait)
{
    int status = 0;
    pid_t got;
    struct rusage usage {};
    do got = ::wait4(pid_, &status, wait ? 0 : WNOHANG, &usage);
    while (got < 0 && errno == EINTR);
    if (got != pid_) return;
    exited_ = true;
    peakKilobytes_ = usage.ru_maxrss;
    if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) status_ = 128 + WTERMSIG(status);
}

bool PtyProcess::pump(std::chrono::steady_clock::time_point deadline)
{
    if (!started() || exited_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so a remainder below one counts as none.
    if (left.count() <= 0) return false;
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {life_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    // An interrupting signal is no end: the caller pumps again, and the time left is worked out
    // anew from the same deadline.
    if (ready < 0) return errno == EINTR;
    if (fds[0].revents & POLLIN) drain();
    if (fds[1].revents & (POLLHUP | POLLIN | POLLERR)) {
        // The child has ended: what it wrote is in the terminal's buffer.
        drain();
        // Blocking is right here: the pipe can hang up shortly before the exiting child can be
        // reaped.
        reap(true);
        return false;
    }
    return true;
}

bool PtyProcess::waitFor(std::string_view text, Duration within, std::size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (out_.size() >= from && out_.find(text, from) != std::string::npos) return true;
        // The last pump may have drained the text and still returned false because the child
        // ended, so the buffer is searched once more.
        if (!pump(deadline)) return out_.size() >= from && out_.find(text, from) != std::string::npos;
    }
}

void PtyProcess::send(std::string_view keys)
{
    // A write may take only part of keys, so the loop sends the remainder. With no room it waits
    // up to a second, then drops the rest without a report.
    while (!keys.empty()) {
        const ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            struct pollfd p {master_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
            continue;
        }
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

void PtyProcess::signal(int sig)
{
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

bool PtyProcess::modes(struct termios& out) const
{
    // The master reads the modes of its terminal, which outlive the child.
    return master_ >= 0 && ::tcgetattr(master_, &out) == 0;
}

int PtyProcess::waitExit(Duration within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (pump(deadline)) {
    }
    if (!started()) return -1;
    if (!exited_) {
        ::kill(pid_, SIGKILL);
        reap(true);
        // Returned instead of status_, which the reaping has just set from the kill.
        return -1;
    }
    return status_;
}

ChildOptions sandboxedRun(const TempDir& dir, std::vector<std::string> args, const char* term)
{
    ChildOptions options;
    options.args = std::move(args);
    options.cwd = dir.path();
    // Calling sub also creates both directories, so they exist before the child starts.
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + dir.sub("home"), "ETC=" + dir.sub("etc")};
    if (term != nullptr) options.environment.push_back(std::string("TERM=") + term);
    return options;
}
