#include "http/fetch.h"

#include "http/connection.h"
#include "http/request.h"
#include "http/response.h"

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
        if (httpConnect(record) < 0) return 0;
        const bool ahead = connectedAhead();
        const long sent = httpRequest(record, method, mode);
        // A connection made ahead that the server closed unused (or one it
        // refuses to answer on) brings nothing, not even a status line: the
        // request goes again on a new connection, as it would have at first.
        if (ahead && (sent < 0 || (record.Length == 0 && (record.Flags & kTransferIncomplete) == 0))) {
            closeFinishedConnections();
            if (httpConnect(record) < 0) return 0;
            httpRequest(record, method, mode);
        }
        const int status = httpResponse(record, mode);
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
