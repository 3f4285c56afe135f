#include "platform/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/clock.h"

namespace platform {

struct TlsSession {
    SSL* ssl = nullptr;
    int fd = -1;
};

void TlsSessionDeleter::operator()(TlsSession* session) const
{
    if (!session) return;
    SSL_free(session->ssl);
    delete session;
}

namespace {

bool verifyPeers = true;
std::string trustedBundle;
SSL_CTX* context = nullptr;

void dropContext()
{
    SSL_CTX_free(context);
    context = nullptr;
}

// The library writes on the socket with write(), which raises SIGPIPE when
// the peer has gone; the plain socket calls send with MSG_NOSIGNAL instead.
// While a call of the library runs, the signal is held back, and one it
// raised is taken off again, so a server that hangs up fails a write and
// does not end the program.
class QuietPipe {
public:
    QuietPipe()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        wasPending_ = pending();
    }
    ~QuietPipe()
    {
        if (!wasPending_ && pending()) {
            const struct timespec none {};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    static bool pending()
    {
        sigset_t set;
        sigemptyset(&set);
        return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t pipe_{};
    sigset_t saved_{};
    bool wasPending_ = false;
};

// The client context, made at its first use; null with the reason when the
// library could not make it.
SSL_CTX* clientContext(std::string* reason)
{
    if (context) return context;
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (!made || SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(made) != 1 ||
        (!trustedBundle.empty() && SSL_CTX_load_verify_locations(made, trustedBundle.c_str(), nullptr) != 1)) {
        const unsigned long error = ERR_get_error();
        if (reason) *reason = error != 0 ? ERR_reason_error_string(error) : "no TLS context";
        ERR_clear_error();
        SSL_CTX_free(made);
        return nullptr;
    }
    SSL_CTX_set_verify(made, verifyPeers ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // HTTP/1.0 answers end where the server closes; many close without the
    // closing alert, which is then the end of the stream like any other.
    SSL_CTX_set_options(made, SSL_OP_IGNORE_UNEXPECTED_EOF);
    context = made;
    return context;
}

// A host name of a URL as the certificate names it: an IPv6 address without
// its brackets.
std::string bareHost(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

bool isAddressLiteral(const std::string& host)
{
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Why a call of the library on ssl failed with error (an SSL_get_error code).
std::string failureReason(SSL* ssl, int error)
{
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) return X509_verify_cert_error_string(verified);
    if (const unsigned long queued = ERR_peek_last_error(); queued != 0) {
        if (const char* text = ERR_reason_error_string(queued)) return text;
    }
    if (error == SSL_ERROR_SYSCALL && errno != 0) return std::strerror(errno);
    return "the server closed the connection";
}

// The events to wait for before a call that answered error is tried again;
// 0 when it is not to be tried again.
short eventsToRetry(int error)
{
    if (error == SSL_ERROR_WANT_READ) return POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

// errno for a waitFor that did not end Ready.
void setWaitErrno(WaitResult waited) { errno = waited == WaitResult::TimedOut ? ETIMEDOUT : ECANCELED; }

// One read without waiting: the count, 0 at the end, -1 on error (errno
// set), or kNothingReady with the events to wait for in *wants.
long readOnce(TlsSession& session, char* buffer, std::size_t size, short* wants)
{
    QuietPipe quiet;
    ERR_clear_error();
    std::size_t got = 0;
    if (SSL_read_ex(session.ssl, buffer, size, &got) == 1) return static_cast<long>(got);
    const int error = SSL_get_error(session.ssl, 0);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (const short events = eventsToRetry(error); events != 0) {
        if (wants) *wants = events;
        return kNothingReady;
    }
    if (error != SSL_ERROR_SYSCALL || errno == 0) errno = error == SSL_ERROR_SYSCALL ? ECONNRESET : EPROTO;
    ERR_clear_error();
    return -1;
}

}  // namespace

void setTlsOptions(bool verify, std::string caFile)
{
    verifyPeers = verify;
    trustedBundle = std::move(caFile);
    dropContext();
}

std::string tlsTrustFileError(const std::string& caFile)
{
    if (std::FILE* probe = std::fopen(caFile.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        return std::strerror(errno);
    }
    X509_STORE* store = X509_STORE_new();
    const bool loaded = store && X509_STORE_load_file(store, caFile.c_str()) == 1;
    X509_STORE_free(store);
    ERR_clear_error();
    return loaded ? std::string() : std::string("no PEM certificate in it");
}

TlsSessionPtr startTlsSession(int fd, std::string_view host, std::string* reason)
{
    SSL_CTX* ctx = clientContext(reason);
    if (!ctx) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        if (reason) *reason = std::strerror(errno);
        return nullptr;
    }
    TlsSessionPtr session(new TlsSession{SSL_new(ctx), fd});
    const std::string name = bareHost(host);
    const bool literal = isAddressLiteral(name);
    bool named = session->ssl && SSL_set_fd(session->ssl, fd) == 1;
    if (named && !literal) named = SSL_set_tlsext_host_name(session->ssl, name.c_str()) == 1;
    if (named && verifyPeers) {
        named = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->ssl), name.c_str()) == 1
                        : SSL_set1_host(session->ssl, name.c_str()) == 1;
    }
    if (!named) {
        if (reason) *reason = "cannot name " + name + " for TLS";
        ERR_clear_error();
        return nullptr;
    }
    const long deadline = monotonicMilliseconds() + receiveTimeout() * 1000L;
    for (;;) {
        int error = 0;
        {
            QuietPipe quiet;
            ERR_clear_error();
            const int rc = SSL_connect(session->ssl);
            if (rc == 1) return session;
            error = SSL_get_error(session->ssl, rc);
        }
        const short events = eventsToRetry(error);
        if (events == 0) {
            if (reason) *reason = failureReason(session->ssl, error);
            ERR_clear_error();
            return nullptr;
        }
        const WaitResult waited = waitFor(fd, events, std::max(0L, deadline - monotonicMilliseconds()));
        if (waited != WaitResult::Ready) {
            if (reason) *reason = waited == WaitResult::TimedOut ? "timed out" : waited == WaitResult::Stopped
                                                                               ? "stopped"
                                                                               : std::strerror(errno);
            return nullptr;
        }
    }
}

WaitResult tlsWaitReadable(TlsSession& session, long milliseconds)
{
    if (SSL_pending(session.ssl) > 0) return WaitResult::Ready;
    const long deadline = monotonicMilliseconds() + std::max(0L, milliseconds);
    short events = POLLIN | POLLPRI;
    for (;;) {
        const WaitResult waited = waitFor(session.fd, events, std::max(0L, deadline - monotonicMilliseconds()));
        if (waited != WaitResult::Ready) return waited;
        // What came may be part of a record, or a record of no data (a
        // session ticket): only data, the end or an error is worth a read.
        QuietPipe quiet;
        ERR_clear_error();
        char byte = 0;
        std::size_t got = 0;
        if (SSL_peek_ex(session.ssl, &byte, 1, &got) == 1) return WaitResult::Ready;
        events = eventsToRetry(SSL_get_error(session.ssl, 0));
        if (events == 0) return WaitResult::Ready;
        if (events == POLLIN) events = POLLIN | POLLPRI;
    }
}

long tlsReadReady(TlsSession& session, char* buffer, std::size_t size)
{
    return readOnce(session, buffer, size, nullptr);
}

long tlsReadSome(TlsSession& session, char* buffer, std::size_t size)
{
    for (;;) {
        short wants = POLLIN;
        const long n = readOnce(session, buffer, size, &wants);
        if (n != kNothingReady) return n;
        const WaitResult waited = waitFor(session.fd, wants, receiveTimeout() * 1000L);
        if (waited != WaitResult::Ready) {
            setWaitErrno(waited);
            return -1;
        }
    }
}

long tlsWriteAll(TlsSession& session, std::string_view data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        int error = 0;
        {
            QuietPipe quiet;
            ERR_clear_error();
            std::size_t written = 0;
            if (SSL_write_ex(session.ssl, data.data() + sent, data.size() - sent, &written) == 1) {
                sent += written;
                continue;
            }
            error = SSL_get_error(session.ssl, 0);
        }
        const short events = eventsToRetry(error);
        if (events == 0) {
            if (error != SSL_ERROR_SYSCALL || errno == 0) errno = EPIPE;
            ERR_clear_error();
            return -1;
        }
        // A server that takes no more of the request is waited for as one
        // that sends nothing is.
        const WaitResult waited = waitFor(session.fd, events, receiveTimeout() * 1000L);
        if (waited != WaitResult::Ready) {
            setWaitErrno(waited);
            return -1;
        }
    }
    return static_cast<long>(sent);
}

}  // namespace platform
