#include "http/response.h"

#include "platform/clock.h"

int httpResponse(UrlRecord& record)
{
    record.Status = kStatusNoResponse;
    return record.Status;
}

std::time_t parseHttpDate(std::string_view /*text*/) { return platform::now(); }
