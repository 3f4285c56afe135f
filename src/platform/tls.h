#pragma once
// TLS on a connected socket, as the HTTP client needs it for https: one
// client context (TLS 1.2 or newer, the system's certificate store and an
// optional bundle of the user's, peers verified unless that is turned off),
// and sessions that read and write like the plain socket calls of net.h.
// The handshake, reads and writes are bounded by the receive time-out and
// wait through waitFor, so the installed wait check runs meanwhile. Nothing
// of the library shows here: callers hold a session by its opaque pointer.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace platform {

struct TlsSession;
struct TlsSessionDeleter {
    void operator()(TlsSession* session) const;
};
// Freeing a session leaves its socket open: the socket has its own owner.
using TlsSessionPtr = std::unique_ptr<TlsSession, TlsSessionDeleter>;

// How the client context is made: whether the peer's certificate and name
// are checked, and a PEM bundle trusted beside the system's store (empty:
// none). The context is made at the first handshake after this, so a run
// that never meets https never loads a certificate.
void setTlsOptions(bool verify, std::string caFile);
// Why caFile cannot serve as a bundle of trusted certificates (it cannot be
// read, or holds no certificate), or empty when it can.
std::string tlsTrustFileError(const std::string& caFile);

// Runs the client handshake on the connected socket fd, which becomes
// non-blocking, with host as the name sent (SNI, not for an address) and
// checked against the certificate (an address is checked as one). The last
// session the server on host and port handed out is offered for
// resumption. The session, or null with the reason in *reason: the
// library's words for a certificate refused ("certificate has expired"),
// its error otherwise, "timed out" or "stopped".
TlsSessionPtr startTlsSession(int fd, std::string_view host, int port, std::string* reason);
// Whether the handshake of session resumed an earlier session.
bool tlsSessionResumed(const TlsSession& session);

// As waitFor with POLLIN, but bytes the session has decrypted already count
// as ready, and so does a record still to be decrypted only once it yields
// data, the end or an error: a read after Ready does not wait.
WaitResult tlsWaitReadable(TlsSession& session, long milliseconds);
// One read: the count, 0 at the end of the stream, -1 on error (errno set).
// Waits for data at most the receive time-out.
long tlsReadSome(TlsSession& session, char* buffer, std::size_t size);
// tlsReadSome for what has come already, never waiting: kNothingReady when
// the bytes that are coming have not come yet.
long tlsReadReady(TlsSession& session, char* buffer, std::size_t size);
// Writes all of data, as writeAll does: the bytes written, or -1 (errno
// ETIMEDOUT when the peer took nothing for the receive time-out).
long tlsWriteAll(TlsSession& session, std::string_view data);

}  // namespace platform
