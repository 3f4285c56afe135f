#include "support/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/raw_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// nginx itself tries a taken port five times half a second apart before it
// gives up, so each attempt stays well within the start wait.
constexpr int kLaunchAttempts = 5;
constexpr milliseconds kStartWait{10000};
constexpr milliseconds kStopWait{5000};

// A loopback port free at this moment. It is released again for nginx to
// bind, so another program may take it meanwhile; a launch that fails on
// it is retried on a new one.
int freeLoopbackPort()
{
    platform::Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void replaceAll(std::string& text, std::string_view word, std::string_view value)
{
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
        text.replace(at, word.size(), value);
}

// A name that the configuration can carry inside double quotes as it is.
bool quotable(std::string_view name)
{
    return name.find_first_of("\"\\\n\r$") == std::string_view::npos;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool NginxServer::available() { return ::access(kBinary, X_OK) == 0; }

NginxServer::NginxServer(const std::string& root, std::string_view serverDirectives)
    : root_(std::filesystem::absolute(root).lexically_normal().string()), directives_(serverDirectives)
{
    if (!available()) {
        ADD_FAILURE() << "nginx is not installed at " << kBinary << " (make deps installs it)";
        return;
    }
    if (!quotable(root_) || !quotable(dir_.path())) {
        ADD_FAILURE() << "nginx: a directory name the configuration cannot quote: " << root_ << " or " << dir_.path();
        return;
    }
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        const int port = freeLoopbackPort();
        if (port == 0) break;
        const Launch result = launch(port);
        if (result == Launch::Ready) {
            port_ = port;
            return;
        }
        if (result == Launch::TimedOut) {
            stop();
            break;
        }
        // Only a port taken meanwhile is worth another attempt; any other
        // reason to exit would only repeat itself.
        if (errorLog().find("bind() to 127.0.0.1:" + std::to_string(port) + " failed") == std::string::npos) break;
    }
    ADD_FAILURE() << "nginx did not start. Its error log:\n"
                  << errorLog() << "\nIts standard error:\n"
                  << readFile(dir_.file("nginx.stderr"));
}

NginxServer::~NginxServer() { stop(); }

NginxServer::Launch NginxServer::launch(int port)
{
    std::string config = readFile(QUILLMERE_FIXTURES "/nginx/nginx.conf.in");
    if (config.empty()) {
        ADD_FAILURE() << "nginx: no configuration template in " QUILLMERE_FIXTURES "/nginx";
        return Launch::TimedOut;
    }
    replaceAll(config, "@PREFIX@", dir_.path());
    replaceAll(config, "@ROOT@", root_);
    replaceAll(config, "@PORT@", std::to_string(port));
    replaceAll(config, "@SERVER_DIRECTIVES@", directives_);
    const std::string configFile = dir_.write("nginx.conf", config);
    const std::string pidFile = dir_.file("nginx.pid");
    std::filesystem::remove(pidFile);

    // nginx writes its pid file only once its listening socket is bound, so
    // the file's closing is the moment to look, not a clock.
    platform::Descriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    int lifePipe[2];
    if (!watch || ::inotify_add_watch(watch.get(), dir_.path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0 ||
        ::pipe2(lifePipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "nginx: no inotify watch or pipe: " << std::strerror(errno);
        return Launch::TimedOut;
    }
    platform::Descriptor lifeRead(lifePipe[0]);
    platform::Descriptor lifeWrite(lifePipe[1]);

    std::vector<std::string> argvText{kBinary, "-p", dir_.path() + "/", "-c", configFile, "-e", dir_.file("error.log")};
    // nginx takes listening sockets handed down in NGINX; none are meant here.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind("NGINX=", 0) != 0) envText.emplace_back(*e);
    std::vector<char*> argv = pointers(argvText);
    std::vector<char*> envp = pointers(envText);
    const std::string stderrFile = dir_.file("nginx.stderr");
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Between fork and exec: only async-signal-safe calls.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        ::fcntl(lifeWrite.get(), F_SETFD, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (in < 0 || out < 0) ::_exit(125);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "nginx: fork failed: " << std::strerror(errno);
        return Launch::TimedOut;
    }
    pid_ = pid;
    life_ = std::move(lifeRead);
    lifeWrite.reset();

    const auto deadline = Clock::now() + kStartWait;
    for (;;) {
        std::istringstream written(readFile(pidFile));
        pid_t announced = -1;
        if (written >> announced && announced == pid_) {
            if (LoopbackClient(port).connected()) return Launch::Ready;
            ADD_FAILURE() << "nginx wrote its pid file but refuses connections on port " << port;
            return Launch::TimedOut;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Launch::TimedOut;
        pollfd fds[2] = {{life_.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return Launch::TimedOut;
        if (fds[0].revents != 0) {
            reap();
            return Launch::Exited;
        }
        if (fds[1].revents != 0) {
            char events[4096];
            while (::read(watch.get(), events, sizeof events) > 0) {
            }
        }
    }
}

void NginxServer::reap()
{
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    life_.reset();
}

void NginxServer::stop()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kStopWait;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{life_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        ended = ready > 0;
    }
    if (!ended) ::kill(pid_, SIGKILL);
    reap();
}

std::string NginxServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string NginxServer::accessLog() const { return readFile(dir_.file("access.log")); }

std::string NginxServer::errorLog() const { return readFile(dir_.file("error.log")); }
