#include "http/request.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <span>
#include <utility>

#include "console/keys.h"
#include "console/status.h"
#include "core/months.h"
#include "core/settings.h"
#include "http/connection.h"
#include "http/http_date.h"
#include "http/receive.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/net.h"
#include "url/services.h"

namespace {

std::string userAgent()
{
    const std::string_view client = settings.spoof;
    if (client == settings.programid) return std::string(client) + " for " + std::string(platform::systemName());
    return std::string(client);
}

// The Host header names the server the URL names, also through a proxy,
// with its port unless that is the scheme's default.
std::string hostHeader(const UrlRecord& record)
{
    std::string host = record.Server.str();
    if (record.Port != serviceDefaultPort(record.Service))
        host.append(":").append(std::to_string(record.Port));
    return host;
}

bool sendsCredentials(const UrlRecord& record)
{
    return record.Credentials != nullptr && *record.Credentials != kDeclinedCredentials;
}

std::function<void(UrlRecord&)> answerWork;

std::function<void(UrlRecord&)>& whileAnswerComes() { return answerWork; }

// The request's bytes: its line (GET as HEAD where only the headers are
// wanted) and headers. headOnly tells whether the answer brings no body.
std::string requestBytes(const UrlRecord& record, std::string_view method, ExchangeMode mode, bool& headOnly)
{
    // Through a proxy the absolute URL, except inside the tunnel of an https
    // URL, where the request goes to the server itself.
    const bool absolute = !settings.proxyhost.empty() && !usesTls(record.Service);
    const std::string target = absolute ? composeUrl(record).str() : record.OldPath.str();
    headOnly = equalsIgnoringCase(method, "HEAD");
    // HTTP/1.1 asks nothing more of the request than the Host header: the
    // server then keeps the connection unless it says otherwise.
    const std::string_view version = settings.keepalive ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";
    std::string request;
    if (mode == ExchangeMode::HeadersOnly && equalsIgnoringCase(method, "GET")) {
        request = "HEAD " + target;
        headOnly = true;
    } else {
        request = std::string(method) + " " + target;
    }
    request += version;
    request += "Host: " + hostHeader(record) + "\r\n";
    request += "Accept: */*\r\n";
    request += "User-Agent: " + userAgent() + "\r\n";
    request += "From: " + settings.user.str() + "\r\n";
    if (record.OldTime != 0 && settings.fileoverwrite == 1)
        request += "If-Modified-Since: " + formatHttpDate(record.OldTime) + "\r\n";
    if (sendsCredentials(record)) request += "Authorization: Basic " + *record.Credentials + "\r\n";
    request += "\r\n";
    return request;
}

// Work that need not wait for the answer is done while it comes.
void whileTheAnswerComes(UrlRecord& record, long sent)
{
    closeFinishedConnection();
    prepareNextConnection(record.Answer.keptConnection);
    if (sent > 0 && whileAnswerComes()) whileAnswerComes()(record);
}

// A server that would not take the request counts as one that does not answer.
void reportSendTimeout(UrlRecord& record)
{
    noteConnectTimeout(record);
    record.Answer.timedOut = true;
    logLine(kLogPlain, "  *** Timed out sending the request to " + record.Server.str());
    dropConnection(record);
}

}  // namespace

std::function<void(UrlRecord&)> setWhileAnswerComes(std::function<void(UrlRecord&)> work)
{
    return std::exchange(whileAnswerComes(), std::move(work));
}

void closeFinishedConnections()
{
    closeFinishedConnection();
    closeIdleConnection();
    platform::dropSpareSocket();
}

void politenessPause()
{
    if (settings.sleep > 0) closeFinishedConnection();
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

    bool headOnly = false;
    const long sent = connectionWrite(record, requestBytes(record, method, mode, headOnly));
    record.Answer.headOnly = headOnly;
    // One that went away after the request may still have answered, which is read.
    const bool sendTimedOut = sent < 0 && errno == ETIMEDOUT;
    whileTheAnswerComes(record, sent);
    if (sendTimedOut) reportSendTimeout(record);
    receiveHeaderBlock(record, headOnly);
    if (headOnly && method == "GET") showByteCount(1, record.Length);
    return sent;
}
