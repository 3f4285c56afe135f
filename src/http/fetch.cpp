#include "http/fetch.h"

#include "http/connection.h"

int fetchHead(UrlRecord& record)
{
    httpClose(record);
    return 0;
}
