#pragma once
// The HEAD probe: whether and how a URL answers, without its body.

#include "url/url_record.h"

// Connects, sends HEAD, reads the response headers and closes, again after a
// 401 that brought credentials (a bounded number of times). The final
// Status, or 0 when no connection could be opened. The record's connection
// and body file are closed on return.
int fetchHead(UrlRecord& record);
