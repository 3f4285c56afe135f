#include "http/fetch.h"

#include "console/status.h"
#include "http/connection.h"
#include "http/receive.h"
#include "http/request.h"
#include "http/response.h"
#include "report/reports.h"
#include "url/services.h"

namespace {

// The answer to a request on a connection made ahead when the server gave up
// on that connection before the request came: nothing at all, not even a
// status line (it closed it), or its 408 (it said so first). Either way the
// wait was ours, not the request's.
constexpr int kRequestTimeout = 408;

// A kept connection the server closed while it was idle brings its close or
// a reset, and nothing else; a time-out is an answer of the server's.
bool nothingCame(const UrlRecord& record, long sent)
{
    if (sent < 0) return true;
    if (record.Length != 0) return false;
    return (record.Flags & kTransferIncomplete) == 0 || (record.Answer.keptConnection && !record.Answer.timedOut);
}

// Connects, sends and reads the response headers once; 0 when no connection
// could be opened. A request on a connection made ahead, or kept from the
// last answer, that the server had given up on goes again on a new
// connection, as it would have gone at first.
int exchangeOnce(UrlRecord& record, std::string_view method, ExchangeMode mode)
{
    // A server that let the last requests time out is not waited for again.
    if (serverNotAnswering(record)) {
        const UrlText url = composeUrl(record);
        logLine(kLogPlain, "  *** Server not answering: " + url.str());
        reportWrite(BothMaps, "<br>Server not answering: %s\n", url);
        return 0;
    }
    if (httpConnect(record) < 0) return 0;
    const bool ahead = connectedAhead() || record.Answer.keptConnection;
    const long sent = httpRequest(record, method, mode);
    const bool nothing = ahead && nothingCame(record, sent);
    if (!nothing) {
        const int status = httpResponse(record, mode);
        if (!ahead || status != kRequestTimeout) return status;
    }
    closeFinishedConnections();
    if (httpConnect(record) < 0) return 0;
    httpRequest(record, method, mode);
    return httpResponse(record, mode);
}

}  // namespace

int httpExchange(UrlRecord& record, std::string_view method, ExchangeMode mode)
{
    // A 401 without a challenge changes nothing that another try could
    // send, so it is repeated once at most.
    bool repeatedUnchallenged = false;
    while (true) {
        // The pause comes before the connection, so that a long pause (or a
        // key command held open) cannot let the server time the idle
        // connection out.
        politenessPause();
        const int status = exchangeOnce(record, method, mode);
        if (status != 401 || mode == ExchangeMode::Lookup) return status;
        if (!lastResponseChallenged(record)) {
            if (repeatedUnchallenged) return status;
            repeatedUnchallenged = true;
        }
        httpClose(record);
    }
}

int fetchHead(UrlRecord& record)
{
    const int status = httpExchange(record, "HEAD");
    httpClose(record);
    return status;
}
