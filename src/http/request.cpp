#include "http/request.h"

void politenessPause() {}

long httpRequest(UrlRecord& record, std::string_view /*method*/)
{
    record.Socket.reset();
    return 500;
}
