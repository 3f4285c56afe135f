#include "http/request.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <span>
#include <utility>

#include "console/keys.h"
#include "console/status.h"
#include "http/connection.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/net.h"
#include "startup/settings.h"
#include "url/services.h"

namespace {

// Socket reads take up to this much at a time.
constexpr std::size_t kReceiveBlock = 64 * 1024;
// Head-only exchanges stop at the blank line after the headers, or once
// this much came before the current block without one.
constexpr std::int64_t kHeadOnlyLimit = 4096;

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Sun, 06 Nov 1994 08:49:37 GMT" for t, in English whatever the locale.
std::string httpDate(std::time_t t)
{
    struct tm gmt {};
    ::gmtime_r(&t, &gmt);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[gmt.tm_wday % 7],
                  gmt.tm_mday, kMonthNames[gmt.tm_mon % 12], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
                  gmt.tm_sec);
    return text;
}

std::string userAgent()
{
    const std::string_view client = settings.spoof;
    if (client == settings.programid) return std::string(client) + " for " + std::string(platform::systemName());
    return std::string(client);
}

// The Host header names the server the URL names, also through a proxy,
// with its port unless that is 80.
std::string hostHeader(const UrlRecord& record)
{
    std::string host = record.Server.str();
    if (record.Port != 80) host.append(":").append(std::to_string(record.Port));
    return host;
}

bool sendsCredentials(const UrlRecord& record)
{
    return record.Credentials != nullptr && *record.Credentials != kDeclinedCredentials;
}

// Watches a head-only exchange for the end of its header block.
class HeadEndWatch {
public:
    // The position of the line feed that ends the headers within block, or
    // npos. before is what had arrived ahead of block.
    std::size_t find(std::string_view block, std::int64_t before)
    {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const char c = block[i];
            if (c == '\n') {
                ++lineEnds_;
                if ((lineEnds_ >= 2 && before > 2) || before > kHeadOnlyLimit) return i;
            } else if (c != '\r') {
                lineEnds_ = 0;
            }
        }
        return std::string_view::npos;
    }

private:
    int lineEnds_ = 0;
};

std::function<void(UrlRecord&)>& whileAnswerComes()
{
    static std::function<void(UrlRecord&)> work;
    return work;
}

// The connection of the last answer read to its end. The server has closed
// its side by then, so when ours is closed changes nothing it is sent or
// sees; closing it costs the kernel a round of packets, which are better
// spent while the next server works on its request than while the answer
// waits to be saved.
platform::Descriptor& finishedConnection()
{
    static platform::Descriptor finished;
    return finished;
}

}  // namespace

std::function<void(UrlRecord&)> setWhileAnswerComes(std::function<void(UrlRecord&)> work)
{
    return std::exchange(whileAnswerComes(), std::move(work));
}

void closeFinishedConnections()
{
    finishedConnection().reset();
    platform::dropSpareSocket();
}

void politenessPause()
{
    if (settings.sleep > 0) finishedConnection().reset();
    for (std::int32_t second = 0; second < settings.sleep; ++second) {
        if (keepRunningPoll() == 0) return;
        platform::sleepOneSecond();
    }
}

long httpRequest(UrlRecord& record, std::string_view method, ExchangeMode mode)
{
    record.BodyFile.reset();
    if (!record.Socket) return 500;
    record.Flags &= static_cast<std::uint8_t>(~kTransferIncomplete);

    const std::string target = settings.proxyhost.empty() ? record.OldPath.str() : composeUrl(record).str();

    bool headOnly = equalsIgnoringCase(method, "HEAD");
    std::string request;
    if (mode == ExchangeMode::HeadersOnly && equalsIgnoringCase(method, "GET")) {
        request = "HEAD " + target + " HTTP/1.0\r\n";
        headOnly = true;
    } else {
        request = std::string(method) + " " + target + " HTTP/1.0\r\n";
    }
    request += "Host: " + hostHeader(record) + "\r\n";
    request += "Accept: */*\r\n";
    request += "User-Agent: " + userAgent() + "\r\n";
    request += "From: " + settings.user.str() + "\r\n";
    if (record.OldTime != 0 && settings.fileoverwrite == 1)
        request += "If-Modified-Since: " + httpDate(record.OldTime) + "\r\n";
    if (sendsCredentials(record)) request += "Authorization: Basic " + *record.Credentials + "\r\n";
    request += "\r\n";

    const long sent = platform::writeAll(record.Socket.get(), request);
    // Work that need not wait for the answer is done while it comes.
    finishedConnection().reset();
    prepareNextConnection();
    if (sent > 0 && whileAnswerComes()) whileAnswerComes()(record);

    // The response is kept in memory while it is small and in an anonymous
    // temporary file beyond that; either way it is read back as BodyFile.
    platform::BodySpool spool;
    HeadEndWatch headEnd;
    std::int64_t total = 0;
    bool writeFailed = false;
    long n = 0;
    bool first = true;
    do {
        // Read straight into the spool: the bytes are not copied again.
        const std::span<char> room = spool.room(kReceiveBlock);
        // The answer takes the server a moment, so the first read waits. The
        // rest of a small answer, and the end of it, have mostly come with
        // the first bytes: what is there is read without asking first.
        n = first ? platform::kNothingReady : platform::readReady(record.Socket.get(), room.data(), room.size());
        first = false;
        if (n == platform::kNothingReady) {
            const platform::WaitResult waited = platform::waitReadable(record.Socket.get());
            n = waited == platform::WaitResult::Readable
                    ? platform::readSome(record.Socket.get(), room.data(), room.size())
                    : -1;
            if (waited != platform::WaitResult::Readable) record.Flags |= kTransferIncomplete;
        }
        if (n > 0) {
            std::string_view chunk(room.data(), static_cast<std::size_t>(n));
            bool stop = false;
            if (headOnly) {
                if (const std::size_t end = headEnd.find(chunk, total); end != std::string_view::npos) {
                    chunk = chunk.substr(0, end + 1);
                    stop = true;
                }
            }
            if (!writeFailed && !spool.keep(chunk.size())) writeFailed = true;
            // A stopped head-only read counts the bytes before the final
            // line feed, as the received total always has.
            total += stop ? static_cast<std::int64_t>(chunk.size()) - 1 : static_cast<std::int64_t>(n);
            showByteCount(0, static_cast<long>(std::min<std::int64_t>(total, std::numeric_limits<long>::max())));
            if (stop) break;
        }
    } while (n > 0 && keepRunningPoll() != 0);

    if (writeFailed) record.Flags |= kTransferIncomplete;
    if (method == "GET") showByteCount(1, static_cast<long>(std::min<std::int64_t>(total, std::numeric_limits<long>::max())));

    // An answer read to its end leaves the connection to be closed later; one
    // cut short is closed now, which tells a server still sending to stop.
    if (n == 0 && (record.Flags & kTransferIncomplete) == 0) finishedConnection() = std::move(record.Socket);
    else record.Socket.reset();
    record.Length = static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
    record.BodyFile = spool.reader();
    if (!record.BodyFile) {
        std::fputs("Error opening temporary file.\n", stderr);
        record.Flags |= kTransferIncomplete;
    }
    return sent;
}
