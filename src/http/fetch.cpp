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
        httpRequest(record, method, mode);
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
