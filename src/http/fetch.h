#pragma once
// Whole exchanges on one record: the politeness pause, the connection, the
// request and the response headers, repeated after a 401 that brought
// credentials; and the HEAD probe built on it.

#include <string_view>

#include "http/request.h"
#include "url/url_record.h"

// Pauses, connects, sends method and reads the response headers; again after
// a 401 that carried a challenge (the response reader has found or asked for
// credentials meanwhile), and once more at most after a 401 without one.
// The final Status, or 0 when a connection could not be opened (already
// reported). The body file, when there is one, sits at the first body byte.
// In Lookup mode the headers are read once and a 401 is final.
int httpExchange(UrlRecord& record, std::string_view method, ExchangeMode mode = ExchangeMode::Document);

// httpExchange with HEAD, then the connection and body file are closed.
// The final Status, or 0 when no connection could be opened.
int fetchHead(UrlRecord& record);
