#pragma once
// Debian's nginx as the real web server of the end-to-end tests: started in
// the foreground on 127.0.0.1, on a port chosen at run time, serving one
// directory with the project's own configuration
// (tests/fixtures/nginx/nginx.conf.in), and writing its pid file, logs and
// temporary files only into a directory of its own. It is stopped by its
// process id when the object goes, and dies with the thread that started it
// should the test process be killed first.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/child_process.h"
#include "support/scratch.h"

// The certificate and key files of a server that speaks TLS.
struct NginxTls {
    std::string certificate;
    std::string key;
};

class NginxServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";
    // Whether nginx is installed; make test installs it, so a test skips
    // only where it was run by hand on a machine without it.
    static bool available();

    // Serves root (a directory, made absolute). serverDirectives go into the
    // server block as written, after the listen address and root; there
    // they override the defaults (index index.html, autoindex off,
    // if_modified_since exact). Returns once nginx accepts connections, or
    // after a bounded wait with a test failure and started() false.
    explicit NginxServer(const std::string& root, std::string_view serverDirectives = {});
    // The same over TLS (https) with the certificate and key of tls.
    NginxServer(const std::string& root, std::string_view serverDirectives, const NginxTls& tls);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool started() const { return child_.running(); }
    int port() const { return port_; }
    // The process id while running, -1 before and after.
    pid_t pid() const { return child_.pid(); }
    // "http://127.0.0.1:<port>" followed by path ("https://" over TLS).
    std::string url(std::string_view path = "/") const;
    // What nginx wrote so far: one line per request served, and its errors.
    std::string accessLog() const;
    std::string errorLog() const;

    // Ends nginx (SIGTERM, then SIGKILL after a bounded wait) and reaps it,
    // so its process id is gone once this returns.
    void stop();

private:
    NginxServer(const std::string& root, const std::string& serverDirectives, bool tls);
    enum class Launch { Ready, Exited, TimedOut };
    Launch launch(int port);

    TempDir dir_;
    std::string root_;
    std::string directives_;
    bool tls_ = false;
    int port_ = 0;
    ChildProcess child_;
};
