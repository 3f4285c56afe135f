#pragma once
// Reading an answer off a record's connection, within bounds: the header
// block as soon as the request has gone out (at most kHeaderBlockLimit
// bytes), the body later, once the caller knows where it goes, so that it is
// written once (into the copy itself, or kept for a scan). Every wait for the
// server is bounded by the receive time-out, counted from the last
// kTimeoutBytes received rather than the last byte, so a trickle ends as
// silence does while a large download on a slow link goes on; the whole
// exchange by `maxtime`. What ends an answer early is told on the screen and
// in both maps, and marked in the record's Answer and Flags.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "url/url_record.h"

// Past this much without its end a header block is refused whole.
inline constexpr std::size_t kHeaderBlockLimit = 64 * 1024;
// The receive time-out starts again each time this many bytes have come.
inline constexpr long kTimeoutBytes = 1024;
// A server that timed out this many times in a row is not asked again.
inline constexpr int kTimeoutsInARow = 3;

// Starts the clocks of one exchange on record (its deadline from maxtime)
// and forgets how the last answer went.
void beginAnswer(UrlRecord& record);

// Receives the header block after a request has gone out: into BodyFile,
// with whatever body bytes came along with it, BodyFile left at its start;
// Length holds the bytes received. With headOnly nothing past the block is
// kept and the connection is closed; otherwise it stays open for the body
// unless the answer ended or went wrong.
void receiveHeaderBlock(UrlRecord& record, bool headOnly);

enum class BodyEnd {
    Complete,    // the server closed its side after the body, or it ended where its framing said
    Cut,         // a wait ran out, a read failed, or the run was quit
    Limited,     // the body reached limit; the rest was left unread
    SinkFailed,  // sink would not take the bytes (see its error)
};
struct BodyReceived {
    BodyEnd end = BodyEnd::Complete;
    std::int64_t bytes = 0;  // body bytes taken (written to sink or kept)
    int sinkError = 0;       // why sink would not take them (errno), for SinkFailed
};
// Receives the body, the bytes BodyFile holds past its position first:
// written to sink when given, else kept in a new BodyFile that holds the body
// alone, at its start. At most limit bytes (0: no bound). Length ends as the
// bytes received for the whole answer.
BodyReceived receiveBody(UrlRecord& record, std::FILE* sink, std::int64_t limit);

// For an answer that has no body (its framing says so: the answer to HEAD,
// a 1xx, 204 or 304), once its head is read: the connection kept for the
// next request when the server keeps it and nothing came past the head,
// else closed.
void endAnswerWithoutBody(UrlRecord& record);

// With keepalive, before a record's connection is closed with its body
// unread (a redirection's, an error page the crawl does not keep): a small
// body is read and dropped, so that the connection is kept for the next
// request rather than closed. Nothing is read once the body file has been
// read from, or for a body longer than kUnreadBodyLimit.
inline constexpr std::int64_t kUnreadBodyLimit = 64 * 1024;
void readOutUnreadBody(UrlRecord& record);

// Whether record's server has timed out kTimeoutsInARow times in a row
// with nothing answered in between. noteConnectTimeout counts a connect
// that timed out.
bool serverNotAnswering(const UrlRecord& record);
void noteConnectTimeout(const UrlRecord& record);
// Forgets every server's time-outs, as at the start of a run.
void forgetServerTimeouts();

// The connection of the last answer read to its end. The server has closed
// its side by then, so when ours is closed changes nothing it is sent or
// sees; closing it costs the kernel a round of packets, which are better
// spent while the next server works on its request than while the answer
// waits to be saved.
void closeFinishedConnection();
