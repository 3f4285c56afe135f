#include "support/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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

}  // namespace

bool NginxServer::available() { return ::access(kBinary, X_OK) == 0; }

NginxServer::NginxServer(const std::string& root, std::string_view serverDirectives, const NginxTls& tls)
    : NginxServer(root, "ssl_certificate \"" + tls.certificate + "\";\n        ssl_certificate_key \"" + tls.key +
                            "\";\n        " + std::string(serverDirectives),
                  true)
{
}

NginxServer::NginxServer(const std::string& root, std::string_view serverDirectives)
    : NginxServer(root, std::string(serverDirectives), false)
{
}

NginxServer::NginxServer(const std::string& root, const std::string& serverDirectives, bool tls)
    : root_(std::filesystem::absolute(root).lexically_normal().string()), directives_(serverDirectives), tls_(tls)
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
    replaceAll(config, "@LISTEN_FLAGS@", tls_ ? " ssl" : "");
    replaceAll(config, "@SERVER_DIRECTIVES@", directives_);
    const std::string configFile = dir_.write("nginx.conf", config);
    const std::string pidFile = dir_.file("nginx.pid");
    std::filesystem::remove(pidFile);

    // nginx takes listening sockets handed down in NGINX; none are meant here.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind("NGINX=", 0) != 0) env.emplace_back(*e);
    const std::string stderrFile = dir_.file("nginx.stderr");
    if (!child_.start({kBinary, "-p", dir_.path() + "/", "-c", configFile, "-e", dir_.file("error.log")},
                      {stderrFile, stderrFile}, env))
        return Launch::TimedOut;

    // nginx writes its pid file only once its listening socket is bound, so
    // the file's closing is the moment to look, not a clock.
    const ChildProcess::Wait wait = child_.waitUntil(dir_.path(), kStartWait, [&] {
        std::istringstream written(readFile(pidFile));
        pid_t announced = -1;
        return written >> announced && announced == child_.pid();
    });
    if (wait == ChildProcess::Wait::Exited) return Launch::Exited;
    if (wait == ChildProcess::Wait::TimedOut) return Launch::TimedOut;
    if (LoopbackClient(port).connected()) return Launch::Ready;
    ADD_FAILURE() << "nginx wrote its pid file but refuses connections on port " << port;
    return Launch::TimedOut;
}

void NginxServer::stop() { child_.stop(SIGTERM, kStopWait); }

std::string NginxServer::url(std::string_view path) const
{
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::string NginxServer::accessLog() const { return readFile(dir_.file("access.log")); }

std::string NginxServer::errorLog() const { return readFile(dir_.file("error.log")); }
