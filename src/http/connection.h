#pragma once
// One HTTP exchange runs on one TCP connection that belongs to one record:
// its Socket while the request is under way, then its BodyFile, the whole
// raw response (status line, headers, body) in an anonymous temporary file.
// Lines and bytes are read back through the body file's buffer. With
// keepalive a connection outlives its record: once an answer has ended where
// its framing said, the connection (and its TLS session) waits here, idle,
// for the next record of the same server.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net.h"

#include "url/url_record.h"

// Opens the connection to the proxy, or else to the record's server; the
// descriptor (also kept in Socket), or -1 after reporting why on the screen
// and in both maps. A host that failed to resolve once costs no traffic. For
// an https URL the TLS session follows in Tls: through the proxy inside a
// tunnel that CONNECT asks for.
int httpConnect(UrlRecord& record);
// Whether the last httpConnect took a connection made ahead (see
// prepareNextConnection): one that a server may have given up unused, so a
// request on it that gets no answer at all, or a 408, is worth one more on a
// new one.
bool connectedAhead();
// Called once a request has gone out, while its answer comes: when the crawl
// has been asking one server (or the proxy) again and again with no pause
// between requests, the connection for the next request is begun now, so
// that its handshake falls into this wait; otherwise only the next socket is
// made. A request that goes elsewhere closes it unused, and the crawl then
// waits for a longer run of requests to one server before the next.
// Nothing is begun while the request went on a kept connection: the next
// one will most likely go on it too.
void prepareNextConnection(bool onKeptConnection = false);
// With keepalive, the connection of an answer whose body ended where its
// framing said, on a server that keeps it: held open for the next request
// to the same server (httpConnect takes it), in place of the one held so
// far. closeIdleConnection closes it: a request elsewhere does, and so does
// the end of the run.
void keepConnection(UrlRecord& record);
void closeIdleConnection();
// Forgets where earlier connects went and the proxy's addresses, as at the
// start of a run (the connection made ahead, if any, stays until
// closeFinishedConnections).
void forgetConnectHistory();
// Closes the body file and the socket, each when open (with keepalive a
// small body left unread is read out first, see readOutUnreadBody, and the
// connection kept). Always 0.
int httpClose(UrlRecord& record);
// One blocking read of at most size bytes from record's connection: the
// count, 0 at end, -1 on error.
long httpRead(UrlRecord& record, char* buffer, std::size_t size);

// The few calls that touch a record's connection, each through the record's
// TLS session when it has one (an https URL) and on the socket itself
// otherwise. connectionWait waits for bytes to read (platform::waitFor with
// POLLIN); the others are platform::readSome, readReady and writeAll.
platform::WaitResult connectionWait(UrlRecord& record, long milliseconds);
long connectionRead(UrlRecord& record, char* buffer, std::size_t size);
long connectionReadReady(UrlRecord& record, char* buffer, std::size_t size);
long connectionWrite(UrlRecord& record, std::string_view data);
// Ends the TLS session, if any, and closes the socket.
void dropConnection(UrlRecord& record);
// Reads one line into line (replacing its content) from the body file when
// open, else from the socket: up to and including the first stop1 or stop2,
// at most size - 1 bytes, or to the end of the data. Returns the number of
// bytes stored; NUL bytes are data like any other.
std::size_t httpReadLine(UrlRecord& record, std::string& line, std::size_t size, char stop1, char stop2);
