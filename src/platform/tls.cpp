#include "platform/tls.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"

namespace platform {
namespace {

// The library is loaded at the first use of TLS rather than linked: a run
// that never meets https (most of them) does not map and relocate it, which
// is about 2 MB of memory. Each function is taken by its name, its type
// checked against the library's own declaration.
struct OpenSsl {
    decltype(&::ERR_clear_error) ERR_clear_error;
    decltype(&::ERR_get_error) ERR_get_error;
    decltype(&::ERR_peek_last_error) ERR_peek_last_error;
    decltype(&::ERR_reason_error_string) ERR_reason_error_string;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl;
    decltype(&::SSL_CTX_free) SSL_CTX_free;
    decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations;
    decltype(&::SSL_CTX_new) SSL_CTX_new;
    decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths;
    decltype(&::SSL_CTX_set_options) SSL_CTX_set_options;
    decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify;
    decltype(&::SSL_CTX_sess_set_new_cb) SSL_CTX_sess_set_new_cb;
    decltype(&::SSL_SESSION_free) SSL_SESSION_free;
    decltype(&::SSL_connect) SSL_connect;
    decltype(&::SSL_ctrl) SSL_ctrl;
    decltype(&::SSL_free) SSL_free;
    decltype(&::SSL_get0_param) SSL_get0_param;
    decltype(&::SSL_get_error) SSL_get_error;
    decltype(&::SSL_get_ex_data) SSL_get_ex_data;
    decltype(&::SSL_get_verify_result) SSL_get_verify_result;
    decltype(&::SSL_new) SSL_new;
    decltype(&::SSL_peek_ex) SSL_peek_ex;
    decltype(&::SSL_pending) SSL_pending;
    decltype(&::SSL_read_ex) SSL_read_ex;
    decltype(&::SSL_session_reused) SSL_session_reused;
    decltype(&::SSL_set1_host) SSL_set1_host;
    decltype(&::SSL_set_ex_data) SSL_set_ex_data;
    decltype(&::SSL_set_fd) SSL_set_fd;
    decltype(&::SSL_set_session) SSL_set_session;
    decltype(&::SSL_shutdown) SSL_shutdown;
    decltype(&::SSL_write_ex) SSL_write_ex;
    decltype(&::TLS_client_method) TLS_client_method;
    decltype(&::X509_STORE_free) X509_STORE_free;
    decltype(&::X509_STORE_load_file) X509_STORE_load_file;
    decltype(&::X509_STORE_new) X509_STORE_new;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc;
    decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string;
};

// The library of the major version the program was built with.
const std::string kLibraryName = "libssl.so." + std::to_string(OPENSSL_VERSION_MAJOR);

template <typename Function>
bool take(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The loaded library, or null with the reason in *reason. Tried once: a
// library that is missing stays missing for the run.
const OpenSsl* loadOpenSsl(std::string* reason)
{
    static std::string failure;
    static const OpenSsl* const loaded = []() -> const OpenSsl* {
        void* library = ::dlopen(kLibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            failure = "cannot load " + kLibraryName;
            return nullptr;
        }
        static OpenSsl api{};
#define QUILLMERE_TAKE(name) take(library, #name, api.name)
        const bool complete =
            QUILLMERE_TAKE(ERR_clear_error) && QUILLMERE_TAKE(ERR_get_error) && QUILLMERE_TAKE(ERR_peek_last_error) &&
            QUILLMERE_TAKE(ERR_reason_error_string) && QUILLMERE_TAKE(SSL_CTX_ctrl) && QUILLMERE_TAKE(SSL_CTX_free) &&
            QUILLMERE_TAKE(SSL_CTX_load_verify_locations) && QUILLMERE_TAKE(SSL_CTX_new) &&
            QUILLMERE_TAKE(SSL_CTX_set_default_verify_paths) && QUILLMERE_TAKE(SSL_CTX_set_options) &&
            QUILLMERE_TAKE(SSL_CTX_set_verify) && QUILLMERE_TAKE(SSL_connect) && QUILLMERE_TAKE(SSL_ctrl) &&
            QUILLMERE_TAKE(SSL_free) && QUILLMERE_TAKE(SSL_get0_param) && QUILLMERE_TAKE(SSL_get_error) &&
            QUILLMERE_TAKE(SSL_get_verify_result) && QUILLMERE_TAKE(SSL_new) && QUILLMERE_TAKE(SSL_peek_ex) &&
            QUILLMERE_TAKE(SSL_pending) && QUILLMERE_TAKE(SSL_read_ex) && QUILLMERE_TAKE(SSL_set1_host) &&
            QUILLMERE_TAKE(SSL_set_fd) && QUILLMERE_TAKE(SSL_write_ex) && QUILLMERE_TAKE(TLS_client_method) &&
            QUILLMERE_TAKE(X509_STORE_free) && QUILLMERE_TAKE(X509_STORE_load_file) &&
            QUILLMERE_TAKE(X509_STORE_new) && QUILLMERE_TAKE(X509_VERIFY_PARAM_set1_ip_asc) &&
            QUILLMERE_TAKE(X509_verify_cert_error_string) && QUILLMERE_TAKE(SSL_CTX_sess_set_new_cb) &&
            QUILLMERE_TAKE(SSL_SESSION_free) && QUILLMERE_TAKE(SSL_get_ex_data) &&
            QUILLMERE_TAKE(SSL_session_reused) && QUILLMERE_TAKE(SSL_set_ex_data) && QUILLMERE_TAKE(SSL_set_session) &&
            QUILLMERE_TAKE(SSL_shutdown);
#undef QUILLMERE_TAKE
        if (!complete) {
            failure = kLibraryName + " lacks a function it should have";
            return nullptr;
        }
        return &api;
    }();
    if (!loaded && reason) *reason = failure;
    return loaded;
}

// Set once loadOpenSsl has succeeded; only code that runs after it (on a
// context or a session) calls through it.
const OpenSsl* api = nullptr;

}  // namespace

struct TlsSession {
    SSL* ssl = nullptr;
    int fd = -1;
    // "host:port": where the session the server hands out may be resumed.
    std::string resumeKey;
};


namespace {

bool verifyPeers = true;
std::string trustedBundle;
SSL_CTX* context = nullptr;

// The last session each server ("host:port") handed out, to resume on the
// next connection to it: a crawl opens one connection per document, and a
// resumed handshake spares both sides the certificate, its check and the
// signature. A session is kept only from a handshake whose certificate
// passed the checks in force, so a resumption never stands in for a check
// that was not made, and is offered until the server hands out a newer one
// (with TLS 1.3 it does on every connection, with TLS 1.2 a ticket may
// serve many). They go with the context, whose settings they were made
// under.
// Held through a pointer that is never freed, as the context is: the
// library's sessions stay reachable until the process ends.
std::unordered_map<std::string, SSL_SESSION*>& resumable = *new std::unordered_map<std::string, SSL_SESSION*>;

void forgetSessions()
{
    for (auto& [key, session] : resumable) api->SSL_SESSION_free(session);
    resumable.clear();
}

void dropContext()
{
    forgetSessions();
    api->SSL_CTX_free(context);
    context = nullptr;
}

// The library hands the client each session a server gives it (during the
// handshake, or after it with TLS 1.3); 1 keeps the reference.
int keepSession(SSL* ssl, SSL_SESSION* session)
{
    const auto* owner = static_cast<const TlsSession*>(api->SSL_get_ex_data(ssl, 0));
    if (!owner || owner->resumeKey.empty() || (verifyPeers && api->SSL_get_verify_result(ssl) != X509_V_OK)) return 0;
    SSL_SESSION*& kept = resumable[owner->resumeKey];
    if (kept) api->SSL_SESSION_free(kept);
    kept = session;
    return 1;
}

// Offers on ssl the session kept for key, if any, for resumption.
void offerKeptSession(SSL* ssl, const std::string& key)
{
    if (const auto kept = resumable.find(key); kept != resumable.end()) api->SSL_set_session(ssl, kept->second);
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

}  // namespace

// A session ends with TLS's closing alert, sent without waiting for the
// server's: a session freed without it counts to the library as cut off,
// and the session the server handed out could then not be resumed.
void TlsSessionDeleter::operator()(TlsSession* session) const
{
    if (!session) return;
    {
        QuietPipe quiet;
        api->SSL_shutdown(session->ssl);
        api->ERR_clear_error();
    }
    api->SSL_free(session->ssl);
    delete session;
}

namespace {

// The client context, made at its first use; null with the reason when the
// library could not make it.
SSL_CTX* clientContext(std::string* reason)
{
    if (context) return context;
    if (!(api = loadOpenSsl(reason))) return nullptr;
    SSL_CTX* made = api->SSL_CTX_new(api->TLS_client_method());
    if (!made || api->SSL_CTX_ctrl(made, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1 ||
        api->SSL_CTX_set_default_verify_paths(made) != 1 ||
        (!trustedBundle.empty() && api->SSL_CTX_load_verify_locations(made, trustedBundle.c_str(), nullptr) != 1)) {
        const unsigned long error = api->ERR_get_error();
        if (reason) *reason = error != 0 ? api->ERR_reason_error_string(error) : "no TLS context";
        api->ERR_clear_error();
        api->SSL_CTX_free(made);
        return nullptr;
    }
    api->SSL_CTX_set_verify(made, verifyPeers ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    api->SSL_CTX_ctrl(made, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE,
                      nullptr);
    api->SSL_CTX_sess_set_new_cb(made, keepSession);
    // The key share goes first for X25519, as the library's own default
    // has it, whatever order a system file gives: a P-384 key made for
    // every connection (and a second round trip to a server that prefers
    // X25519) is most of what a handshake costs a crawl. The other groups
    // stay offered; where X25519 cannot be had the list is refused whole and
    // the library's order stays.
    if (api->SSL_CTX_ctrl(made, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("X25519:P-256:P-384:P-521")) != 1)
        api->ERR_clear_error();
    // HTTP/1.0 answers end where the server closes; many close without the
    // closing alert, which is then the end of the stream like any other.
    api->SSL_CTX_set_options(made, SSL_OP_IGNORE_UNEXPECTED_EOF);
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
    const long verified = api->SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) return api->X509_verify_cert_error_string(verified);
    if (const unsigned long queued = api->ERR_peek_last_error(); queued != 0) {
        if (const char* text = api->ERR_reason_error_string(queued)) return text;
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
    api->ERR_clear_error();
    std::size_t got = 0;
    if (api->SSL_read_ex(session.ssl, buffer, size, &got) == 1) return static_cast<long>(got);
    const int error = api->SSL_get_error(session.ssl, 0);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (const short events = eventsToRetry(error); events != 0) {
        if (wants) *wants = events;
        return kNothingReady;
    }
    if (error != SSL_ERROR_SYSCALL || errno == 0) errno = error == SSL_ERROR_SYSCALL ? ECONNRESET : EPROTO;
    api->ERR_clear_error();
    return -1;
}

}  // namespace

void setTlsOptions(bool verify, std::string caFile)
{
    verifyPeers = verify;
    trustedBundle = std::move(caFile);
    if (context) dropContext();
}

std::string tlsTrustFileError(const std::string& caFile)
{
    if (std::FILE* probe = std::fopen(caFile.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        return std::strerror(errno);
    }
    std::string failure;
    if (!(api = loadOpenSsl(&failure))) return failure;
    X509_STORE* store = api->X509_STORE_new();
    const bool loaded = store && api->X509_STORE_load_file(store, caFile.c_str()) == 1;
    api->X509_STORE_free(store);
    api->ERR_clear_error();
    return loaded ? std::string() : std::string("no PEM certificate in it");
}

TlsSessionPtr startTlsSession(int fd, std::string_view host, int port, std::string* reason)
{
    SSL_CTX* ctx = clientContext(reason);
    if (!ctx) return nullptr;
    // The system's connector gives sockets that do not block already; a
    // test's connector may not.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        if (reason) *reason = std::strerror(errno);
        return nullptr;
    }
    TlsSessionPtr session(new TlsSession{api->SSL_new(ctx), fd, std::string(host) + ":" + std::to_string(port)});
    const std::string name = bareHost(host);
    const bool literal = isAddressLiteral(name);
    bool named = session->ssl && api->SSL_set_fd(session->ssl, fd) == 1 &&
                 api->SSL_set_ex_data(session->ssl, 0, session.get()) == 1;
    if (named) offerKeptSession(session->ssl, session->resumeKey);
    if (named && !literal) named = api->SSL_ctrl(session->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name.c_str())) == 1;
    if (named && verifyPeers) {
        named = literal ? api->X509_VERIFY_PARAM_set1_ip_asc(api->SSL_get0_param(session->ssl), name.c_str()) == 1
                        : api->SSL_set1_host(session->ssl, name.c_str()) == 1;
    }
    if (!named) {
        if (reason) *reason = "cannot name " + name + " for TLS";
        api->ERR_clear_error();
        return nullptr;
    }
    const long deadline = monotonicMilliseconds() + receiveTimeout() * 1000L;
    for (;;) {
        int error = 0;
        {
            QuietPipe quiet;
            api->ERR_clear_error();
            const int rc = api->SSL_connect(session->ssl);
            if (rc == 1) return session;
            error = api->SSL_get_error(session->ssl, rc);
        }
        const short events = eventsToRetry(error);
        if (events == 0) {
            if (reason) *reason = failureReason(session->ssl, error);
            api->ERR_clear_error();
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

bool tlsSessionResumed(const TlsSession& session) { return api->SSL_session_reused(session.ssl) == 1; }

WaitResult tlsWaitReadable(TlsSession& session, long milliseconds)
{
    if (api->SSL_pending(session.ssl) > 0) return WaitResult::Ready;
    const long deadline = monotonicMilliseconds() + std::max(0L, milliseconds);
    short events = POLLIN | POLLPRI;
    for (;;) {
        const WaitResult waited = waitFor(session.fd, events, std::max(0L, deadline - monotonicMilliseconds()));
        if (waited != WaitResult::Ready) return waited;
        // What came may be part of a record, or a record of no data (a
        // session ticket): only data, the end or an error is worth a read.
        QuietPipe quiet;
        api->ERR_clear_error();
        char byte = 0;
        std::size_t got = 0;
        if (api->SSL_peek_ex(session.ssl, &byte, 1, &got) == 1) return WaitResult::Ready;
        events = eventsToRetry(api->SSL_get_error(session.ssl, 0));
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
            api->ERR_clear_error();
            std::size_t written = 0;
            if (api->SSL_write_ex(session.ssl, data.data() + sent, data.size() - sent, &written) == 1) {
                sent += written;
                continue;
            }
            error = api->SSL_get_error(session.ssl, 0);
        }
        const short events = eventsToRetry(error);
        if (events == 0) {
            if (error != SSL_ERROR_SYSCALL || errno == 0) errno = EPIPE;
            api->ERR_clear_error();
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
