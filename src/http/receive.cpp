#include "http/receive.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <memory>

#include "console/keys.h"
#include "console/status.h"
#include "core/settings.h"
#include "http/chunked_body.h"
#include "http/connection.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/net.h"
#include "report/reports.h"
#include "url/services.h"

namespace {

// Socket reads take up to this much at a time.
constexpr std::size_t kReceiveBlock = 64 * 1024;

platform::Descriptor finishedConnection;

// Time-outs in a row, by server and port.
std::unordered_map<std::string, int> timeoutsInARow;

std::string serverKey(const UrlRecord& record) { return record.Server.str() + ":" + std::to_string(record.Port); }

void reportBoth(const std::string& screen, const char* mapFormat, std::string_view text)
{
    logLine(kLogPlain, screen);
    reportWrite(BothMaps, mapFormat, text);
}

void showReceived(const UrlRecord& record, std::int64_t total)
{
    (void)record;
    showByteCount(0, static_cast<long>(std::min<std::int64_t>(total, std::numeric_limits<long>::max())));
}

std::int32_t heldLength(std::int64_t total)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

// How long the next wait may take: until the receive time-out has run from
// the last mark, or the exchange's deadline, whichever comes first.
long millisecondsLeft(const AnswerState& answer)
{
    long until = answer.markedAt + platform::receiveTimeout() * 1000L;
    if (answer.deadline != 0) until = std::min(until, answer.deadline);
    return until - platform::monotonicMilliseconds();
}

void noteTimeout(UrlRecord& record)
{
    record.Answer.timedOut = true;
    record.Flags |= kTransferIncomplete;
    ++timeoutsInARow[serverKey(record)];
    const UrlText url = composeUrl(record);
    if (record.Answer.deadline != 0 && platform::monotonicMilliseconds() >= record.Answer.deadline) {
        logLine(kLogPlain,
                "  *** Time limit of " + std::to_string(settings.maxtime) + " s (maxtime) reached: " + url.str());
        reportWrite(BothMaps, "<br>Time limit of %d s (maxtime) reached: %s\n", settings.maxtime, url);
    } else {
        reportBoth("  *** Timed out: " + record.Server.str() + " sent too little for " +
                       std::to_string(platform::receiveTimeout()) + " s",
                   "<br>Timed out waiting for the server: %s\n", url);
    }
}

void noteReadFailure(UrlRecord& record, int error)
{
    record.Flags |= kTransferIncomplete;
    reportBoth(std::string("  *** Connection failed while receiving: ") + std::strerror(error),
               "<br>Connection failed while receiving: %s\n", std::strerror(error));
}

// One read of what the server sends, waiting for it within the answer's
// bounds only when nothing has come yet: the count, 0 at the end of the
// answer, -1 when it ended any other way (told and marked). The answer's
// head has mostly come by the first read too, for the work done while it
// comes (the next connection begun, the copy's file made) takes longer than
// a near server's answer.
long receiveSome(UrlRecord& record, std::span<char> room)
{
    AnswerState& answer = record.Answer;
    long n = connectionReadReady(record, room.data(), room.size());
    if (n == platform::kNothingReady) {
        const platform::WaitResult waited = connectionWait(record, millisecondsLeft(answer));
        if (waited == platform::WaitResult::TimedOut) {
            noteTimeout(record);
            return -1;
        }
        if (waited != platform::WaitResult::Ready) {
            record.Flags |= kTransferIncomplete;
            return -1;
        }
        n = connectionRead(record, room.data(), room.size());
    }
    if (n < 0) {
        // A kept connection the server closed meanwhile: the exchange
        // tries again on a new one, so there is nothing to tell yet.
        if (answer.keptConnection && !answer.anyByte) record.Flags |= kTransferIncomplete;
        else noteReadFailure(record, errno);
        return -1;
    }
    if (n == 0) {
        answer.ended = true;
        return 0;
    }
    answer.anyByte = true;
    answer.sinceMark += n;
    if (answer.sinceMark >= kTimeoutBytes) {
        answer.markedAt = platform::monotonicMilliseconds();
        answer.sinceMark = 0;
    }
    return n;
}

// Finds the empty line that ends a header block, across the blocks it
// arrives in: a line feed, an optional carriage return, a line feed.
class HeaderEndWatch {
public:
    // The length of the part of block up to and including the block's end,
    // or npos when it has not come yet.
    std::size_t find(std::string_view block)
    {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const char c = block[i];
            if (c == '\n') {
                if (atLineStart_) return i + 1;
                atLineStart_ = true;
            } else if (c != '\r') {
                atLineStart_ = false;
            }
        }
        return std::string_view::npos;
    }

private:
    // Only after a line feed: the first line can never be the empty one.
    bool atLineStart_ = false;
};

// Keeps the connection of an answer read to its end: for the next request
// when the server keeps it and the body ended where its framing said, else
// for closing later once the server closed its side. One cut short is
// closed now, which tells a server still sending to stop.
void finishConnection(UrlRecord& record)
{
    if (!record.Socket) return;
    const AnswerState& answer = record.Answer;
    const bool whole = (record.Flags & kTransferIncomplete) == 0;
    if (whole && answer.bodyEnded && answer.reusable && !answer.ended) {
        keepConnection(record);
        return;
    }
    record.Tls.reset();
    if (answer.ended && whole)
        finishedConnection = std::move(record.Socket);
    else
        record.Socket.reset();
}

// Whether the body bytes BodyFile holds (held of them) are the whole body
// as the framing tells it, so that nothing more is to be read.
bool heldIsWhole(const UrlRecord& record, std::int64_t held)
{
    switch (record.Answer.framing) {
    case BodyFraming::UntilClose: return record.Answer.ended;
    case BodyFraming::Length: return held == record.ContentLength;
    case BodyFraming::None: return held == 0;
    case BodyFraming::Chunked: return false;
    }
    return false;
}

void noteBadChunk(UrlRecord& record)
{
    record.Flags |= kTransferIncomplete;
    const UrlText url = composeUrl(record);
    reportBoth("  *** Malformed chunked body: " + url.str(), "<br>Malformed chunked body: %s\n", url);
}

// The bytes BodyFile holds past its position, handed to take in pieces.
template <typename Take>
std::int64_t drainBodyFile(UrlRecord& record, Take take)
{
    std::FILE* held = record.BodyFile.get();
    if (!held) return 0;
    std::int64_t bytes = 0;
    char block[16 * 1024];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, held)) > 0;) {
        bytes += static_cast<std::int64_t>(got);
        if (!take(std::string_view(block, got))) break;
    }
    return bytes;
}

// Reads into spool what the connection holds already, never waiting, while
// the spool stays in memory: the bytes read (the end of the answer, or a
// failed read, marked as receiveSome marks them).
std::int64_t takeReady(UrlRecord& record, platform::BodySpool& spool, bool& keptAll)
{
    std::int64_t taken = 0;
    while (record.Socket && spool.size() < platform::BodySpool::kSpoolMemoryLimit) {
        const std::size_t room = std::min(kReceiveBlock, platform::BodySpool::kSpoolMemoryLimit - spool.size());
        const std::span<char> into = spool.room(room);
        const long n = connectionReadReady(record, into.data(), into.size());
        if (n == platform::kNothingReady) break;
        if (n == 0) {
            record.Answer.ended = true;
            break;
        }
        if (n < 0) {
            noteReadFailure(record, errno);
            break;
        }
        keptAll = spool.keep(static_cast<std::size_t>(n)) && keptAll;
        taken += n;
        record.Answer.sinceMark += n;
    }
    return taken;
}

// The body bytes BodyFile holds past its position.
std::int64_t heldBodyBytes(const UrlRecord& record)
{
    const long position = record.BodyFile ? std::ftell(record.BodyFile.get()) : -1;
    return position < 0 ? -1 : record.Length - position;
}

}  // namespace

void beginAnswer(UrlRecord& record)
{
    const long now = platform::monotonicMilliseconds();
    record.Answer = AnswerState{};
    record.Answer.markedAt = now;
    if (settings.maxtime > 0) record.Answer.deadline = now + settings.maxtime * 1000L;
}

void receiveHeaderBlock(UrlRecord& record, bool headOnly)
{
    AnswerState& answer = record.Answer;
    answer.markedAt = platform::monotonicMilliseconds();
    answer.sinceMark = 0;

    platform::BodySpool spool;
    HeaderEndWatch watch;
    std::int64_t total = 0;
    bool keptAll = true;
    bool overran = false;  // bytes came past the head of an answer to HEAD
    while (record.Socket) {
        const std::span<char> room = spool.room(kReceiveBlock);
        const long n = receiveSome(record, room);
        if (n <= 0) break;
        std::string_view chunk(room.data(), static_cast<std::size_t>(n));
        const std::size_t end = watch.find(chunk);
        if (end != std::string_view::npos) {
            answer.headersEnded = true;
            overran = headOnly && end < chunk.size();
            if (headOnly) chunk = chunk.substr(0, end);
        }
        keptAll = spool.keep(chunk.size()) && keptAll;
        total += static_cast<std::int64_t>(chunk.size());
        showReceived(record, total);
        if (answer.headersEnded) break;
        if (total > static_cast<std::int64_t>(kHeaderBlockLimit)) {
            answer.tooLarge = true;
            record.Flags |= kTransferIncomplete;
            const UrlText url = composeUrl(record);
            reportBoth("  *** Header block longer than 64 KB: " + url.str(), "<br>Header block longer than 64 KB: %s\n",
                       url);
            break;
        }
        if (keepRunningPoll() == 0) {
            record.Flags |= kTransferIncomplete;
            break;
        }
    }
    // The rest of a small answer has mostly come with its head: what is
    // there already is kept with it, up to what the spool holds in memory,
    // so that a body read for a scan needs no second copy (see receiveBody).
    if (answer.headersEnded && !headOnly) total += takeReady(record, spool, keptAll);
    if (!keptAll) record.Flags |= kTransferIncomplete;
    // With keepalive an answer to HEAD may leave its connection for the next
    // request, which the response reader decides once it has read the head.
    const bool headForFraming = headOnly && settings.keepalive && !overran;
    if ((headOnly && !headForFraming) || !answer.headersEnded || answer.ended) finishConnection(record);
    record.Length = heldLength(total);
    record.BodyFile = spool.reader();
    if (!record.BodyFile) {
        std::fputs("Error opening temporary file.\n", stderr);
        record.Flags |= kTransferIncomplete;
    }
}

namespace {

// One body on its way from the connection to its sink (or a new spool),
// within the bound and the framing: the bytes taken so far, why taking
// stopped, and what of the framing is still to come.
struct BodyIntake {
    BodyIntake(UrlRecord& into, std::FILE* to, std::int64_t bound, BodyFraming framed, std::int64_t length)
        : record(into), sink(to), room(bound), framing(framed), left(length)
    {
    }

    UrlRecord& record;
    std::FILE* sink;
    std::int64_t room;   // the bound on the body taken
    BodyFraming framing;
    std::int64_t left;   // Length: the body bytes still to come
    std::int64_t body = 0;
    bool sinkFailed = false;
    int sinkError = 0;
    bool limited = false;
    bool overran = false;  // bytes came past the body's end
    ChunkedBody chunks;
    platform::BodySpool spool;

    // Takes one piece of the body, up to the bound: false once no more is
    // to be taken.
    bool take(std::string_view piece)
    {
        if (piece.size() > static_cast<std::size_t>(room - body)) {
            piece = piece.substr(0, static_cast<std::size_t>(room - body));
            limited = true;
        }
        if (sink && !sinkFailed && std::fwrite(piece.data(), 1, piece.size(), sink) != piece.size()) {
            sinkFailed = true;
            sinkError = errno;
        } else if (!sink && !spool.append(piece)) {
            record.Flags |= kTransferIncomplete;
        }
        body += static_cast<std::int64_t>(piece.size());
        return !limited && !sinkFailed;
    }

    // The part of n bytes that came off the connection that is body; what
    // passes a framed end is noted and left out.
    std::size_t bodyPart(std::size_t n)
    {
        if (framing == BodyFraming::UntilClose) return n;
        const std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(n)));
        overran = overran || part < n;
        left -= static_cast<std::int64_t>(part);
        return part;
    }

    // One piece as it came off the connection, chunked or not: false once
    // nothing more is to be taken.
    bool takeRaw(std::string_view raw)
    {
        if (framing == BodyFraming::Chunked) {
            const auto admit = [this](std::int64_t size) {
                limited = size > room - body;
                return !limited;
            };
            const std::size_t used = chunks.feed(raw, [this](std::string_view piece) { return take(piece); }, admit);
            overran = overran || (chunks.done() && used < raw.size());
            return !ended() && !limited && !sinkFailed;
        }
        const bool more = take(raw.substr(0, bodyPart(raw.size())));
        return more && !ended();
    }

    // Whether the framing says the body is over (at the server's close for
    // a body without one), or that it went wrong.
    bool ended() const
    {
        switch (framing) {
        case BodyFraming::UntilClose: return false;
        case BodyFraming::Length: return left == 0;
        case BodyFraming::Chunked: return chunks.done() || chunks.bad();
        case BodyFraming::None: return true;
        }
        return true;
    }
    bool framedEnd() const { return framing != BodyFraming::UntilClose && ended() && !chunks.bad() && !overran; }
};

// Reads the rest of the body off the connection into intake.
void receiveRest(BodyIntake& intake, std::int64_t& total)
{
    UrlRecord& record = intake.record;
    // Chunks are read through a block of their own: what the spool keeps is
    // the decoded body.
    const bool viaBlock = intake.sink || intake.framing == BodyFraming::Chunked;
    const std::unique_ptr<char[]> block = viaBlock ? std::make_unique_for_overwrite<char[]>(kReceiveBlock) : nullptr;
    while (record.Socket && !intake.limited && !intake.sinkFailed && !intake.ended()) {
        // Between two reads, as between the reads of the header block.
        if (keepRunningPoll() == 0) {
            record.Flags |= kTransferIncomplete;
            break;
        }
        const std::span<char> into = viaBlock ? std::span<char>(block.get(), kReceiveBlock) : intake.spool.room(kReceiveBlock);
        // Whatever came with the header block was read at once: the rest of
        // a small answer mostly has come too, and is read without a wait.
        const long n = receiveSome(record, into);
        if (n <= 0) break;
        total += n;
        showReceived(record, total);
        if (viaBlock) {
            intake.takeRaw(std::string_view(into.data(), static_cast<std::size_t>(n)));
        } else {
            const std::size_t part = intake.bodyPart(static_cast<std::size_t>(n));
            const std::size_t keep = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(part), intake.room - intake.body));
            intake.limited = keep < part;
            if (!intake.spool.keep(keep)) record.Flags |= kTransferIncomplete;
            intake.body += static_cast<std::int64_t>(keep);
        }
    }
}

}  // namespace

BodyReceived receiveBody(UrlRecord& record, std::FILE* sink, std::int64_t limit)
{
    // An answer that came whole with its head is read from where it is.
    if (const std::int64_t held = heldBodyBytes(record); !sink && !record.transferIncomplete() && held >= 0 &&
                                                         (limit <= 0 || held <= limit) && heldIsWhole(record, held)) {
        record.Answer.bodyEnded = record.Answer.framing != BodyFraming::UntilClose;
        finishConnection(record);
        showByteCount(1, record.Length);
        timeoutsInARow.erase(serverKey(record));
        return {BodyEnd::Complete, held};
    }
    const std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
    const BodyFraming framing = record.Answer.framing;
    BodyIntake intake{record, sink, limit > 0 ? limit : unbounded, framing,
                      framing == BodyFraming::Length ? record.ContentLength : 0};
    std::int64_t total = record.Length;
    drainBodyFile(record, [&](std::string_view piece) { return intake.takeRaw(piece); });
    receiveRest(intake, total);

    record.Answer.bodyEnded = intake.framedEnd();
    if (intake.chunks.bad()) noteBadChunk(record);
    // A chunked body is whole only once its last chunk came.
    else if (framing == BodyFraming::Chunked && !intake.chunks.done() && !intake.limited && !intake.sinkFailed)
        record.Flags |= kTransferIncomplete;
    // Whatever the bound left unread is the server's to stop sending.
    if (intake.limited || intake.sinkFailed || intake.chunks.bad()) dropConnection(record);
    else finishConnection(record);

    record.Length = heldLength(total);
    if (!sink) {
        record.BodyFile = intake.spool.reader();
        if (!record.BodyFile) record.Flags |= kTransferIncomplete;
    }
    showByteCount(1, record.Length);
    if (intake.limited) {
        record.Answer.tooLarge = true;
        return {BodyEnd::Limited, intake.body};
    }
    if (intake.sinkFailed) return {BodyEnd::SinkFailed, intake.body, intake.sinkError};
    if (record.transferIncomplete() || !(record.Answer.ended || record.Answer.bodyEnded))
        return {BodyEnd::Cut, intake.body};
    timeoutsInARow.erase(serverKey(record));
    return {BodyEnd::Complete, intake.body};
}

void readOutUnreadBody(UrlRecord& record)
{
    const AnswerState& answer = record.Answer;
    if (!record.Socket || !record.BodyFile || !answer.reusable || answer.framing == BodyFraming::UntilClose ||
        answer.framing == BodyFraming::None || std::ftell(record.BodyFile.get()) != answer.bodyStart)
        return;
    if (answer.framing == BodyFraming::Length && record.ContentLength > kUnreadBodyLimit) return;
    receiveBody(record, nullptr, kUnreadBodyLimit);
}

void endAnswerWithoutBody(UrlRecord& record)
{
    record.Answer.bodyEnded = heldBodyBytes(record) == 0;
    finishConnection(record);
}

bool serverNotAnswering(const UrlRecord& record)
{
    const auto found = timeoutsInARow.find(serverKey(record));
    return found != timeoutsInARow.end() && found->second >= kTimeoutsInARow;
}

void noteConnectTimeout(const UrlRecord& record) { ++timeoutsInARow[serverKey(record)]; }

void forgetServerTimeouts() { timeoutsInARow.clear(); }

void closeFinishedConnection() { finishedConnection.reset(); }
