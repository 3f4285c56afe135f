#include "http/response.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "console/keys.h"
#include "console/prompts.h"
#include "core/settings.h"
#include "core/whole_line.h"
#include "http/base64.h"
#include "http/connection.h"
#include "http/credentials.h"
#include "http/header_block.h"
#include "http/http_date.h"
#include "http/receive.h"
#include "http/request.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "report/reports.h"

namespace {

ResponseFollowUp installedFollowUp;

ResponseFollowUp& followUp() { return installedFollowUp; }

// One header line, whole: the part beyond the limit is consumed and dropped.
std::string readHeaderLine(UrlRecord& record)
{
    std::string line;
    const auto readPiece = [&](std::string& piece, std::size_t limit) {
        return httpReadLine(record, piece, limit + 1, '\n', '\n');
    };
    readWholeLine(readPiece, kHeaderLineLimit, line, kHeaderLineLimit);
    line.resize(trimHeaderLine(line).size());
    return line;
}

std::string serverAndPort(const UrlRecord& record)
{
    return record.Server.str() + ":" + std::to_string(record.Port);
}

// A Basic challenge for realm: credentials come from the store the first
// time, a refused answer is asked again, and a declined one ends with 999.
void answerChallenge(UrlRecord& record, std::string_view realm)
{
    record.Flags |= kChallenged;
    if (record.Credentials == nullptr) {
        record.Credentials = credentialsFor(realm, record);
    } else if (*record.Credentials == kDeclinedCredentials) {
        record.Status = kStatusDeclined;
    } else {
        record.Credentials = nullptr;
    }
    if (record.Credentials == nullptr) {
        Text<256> answer;
        askCredentials(realm, serverAndPort(record), answer);
        std::string encoded;
        base64Encode(answer, encoded);
        // Stored whole: a cut form would be refused, and asked for again.
        record.Credentials = storeCredentials(realm, record, encoded);
    }
}

// Does what one header line after the status line asks.
void applyHeaderLine(UrlRecord& record, const HeaderLine& header, bool document,
                     std::optional<std::string>& location, bool& locationSeen, ConnectionTerms& terms)
{
    switch (header.field) {
    case HeaderField::ContentType:
        record.Content = header.value;
        break;
    case HeaderField::Server:
        if (settings.server_file && record.newServer()) {
            writeLogLine(LogFile::Server, record.Server.str() + "  " + std::string(header.value) + "\n");
            record.Flags &= static_cast<std::uint8_t>(~kNewServer);
        }
        break;
    case HeaderField::Challenge:
        if (document) answerChallenge(record, header.value);
        break;
    case HeaderField::LastModified:
        record.Time = parseHttpDate(header.value).value_or(platform::now());
        break;
    case HeaderField::Location:
        // One answer moves a document to one place: a server that names
        // thousands must not make the crawl fetch them all.
        if (document && isRedirection(record.Status) && record.OldPath != "/robots.txt" && !locationSeen &&
            header.location)
            location = std::string(*header.location);
        locationSeen = true;
        break;
    case HeaderField::ContentLength:
        if (const std::optional<std::int64_t> length = parseContentLength(header.value))
            record.ContentLength = *length;
        terms.lengthSeen = true;
        break;
    case HeaderField::TransferEncoding:
        // The last coding applied is the one that frames the body.
        terms.chunked = namesToken(header.value.substr(header.value.rfind(',') + 1), "chunked");
        terms.otherCoding = terms.otherCoding || !terms.chunked || header.value.find(',') != std::string_view::npos;
        break;
    case HeaderField::Connection:
        terms.saidClose = terms.saidClose || namesToken(header.value, "close");
        terms.saidKeepAlive = terms.saidKeepAlive || namesToken(header.value, "keep-alive");
        break;
    case HeaderField::Other:
        break;
    }
}

// With keepalive, where the body ends and whether the connection may carry
// the next request; an answer without a body ends here, so that a request
// made while the crawl follows it up can go on its connection.
void settleFraming(UrlRecord& record, ConnectionTerms terms)
{
    AnswerState& answer = record.Answer;
    if (!settings.keepalive || !answer.statusLine) return;
    terms.contentLength = record.ContentLength;
    answer.framing = bodyFraming(terms, record.Status, answer.headOnly);
    answer.reusable = connectionReusable(terms, answer.framing, record.Status);
    if (record.BodyFile) answer.bodyStart = std::ftell(record.BodyFile.get());
    if (answer.framing == BodyFraming::None) endAnswerWithoutBody(record);
}

}  // namespace

int httpResponse(UrlRecord& record, ExchangeMode mode)
{
    const bool document = mode != ExchangeMode::Lookup;
    record.Status = kStatusNoResponse;
    record.Content.clear();
    record.ContentLength = -1;
    record.Flags &= static_cast<std::uint8_t>(~kChallenged);

    bool firstLine = true;
    bool locationSeen = false;
    std::optional<std::string> location;
    ConnectionTerms terms;
    while (true) {
        handleKeyCommand();
        const std::string line = readHeaderLine(record);
        if (firstLine) {
            firstLine = false;
            const std::optional<int> status = parseStatusLine(line);
            if (status) record.Status = *status;
            record.Answer.statusLine = status.has_value();
            terms.keepsAlive = statusLineKeepsAlive(line);
        } else {
            applyHeaderLine(record, parseHeaderLine(line), document, location, locationSeen, terms);
        }
        if (endsHeaderBlock(line)) break;
    }
    settleFraming(record, terms);

    // Acted on once the whole block is read: what the document's name
    // becomes may depend on lines after the Location.
    if (location && followUp().redirect) followUp().redirect(record, record.Status, *location);

    if (settings.server_file && record.newServer()) {
        writeLogLine(LogFile::Server, record.Server.str() + "  no information provided\n");
        record.Flags &= static_cast<std::uint8_t>(~kNewServer);
    }
    if (record.Status == 200 && record.Length == -1) record.Length = std::numeric_limits<std::int32_t>::max();
    if (document && (record.Status == 200 || record.Status == 304) && !record.OldPath.view().ends_with('/') &&
        followUp().settled)
        followUp().settled(record);
    return record.Status;
}

bool isRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool followsRedirection(int status)
{
    return settings.redirects == RedirectPolicy::All ? isRedirection(status) : status == 302;
}

bool lastResponseChallenged(const UrlRecord& record) { return (record.Flags & kChallenged) != 0; }

ResponseFollowUp setResponseFollowUp(ResponseFollowUp installed)
{
    return std::exchange(followUp(), std::move(installed));
}
