#pragma once
// One HTTP/1.0 request on a record's connection, after the politeness pause,
// and the whole response received into the record's anonymous body file.

#include <string_view>

#include "url/url_record.h"

// The Base64 form of "-:-": the answer that declines a realm's prompt. It is
// stored like any credentials but never sent.
inline constexpr std::string_view kDeclinedCredentials = "LTot";

// The politeness pause: up to `sleep` seconds, one at a time, with the
// keyboard polled before each; it ends early when the run is quit.
void politenessPause();

// Sends method ("GET" or "HEAD"; GET becomes HEAD for names that are not
// HTML when nothing is stored) and receives the response into BodyFile,
// which is left at its start. 500 when the record has no connection (nothing
// sent); otherwise the bytes written, -1 when the send failed. On return the
// connection is closed and Length holds the bytes received. The pause is not
// part of it: callers pause before they connect.
long httpRequest(UrlRecord& record, std::string_view method);
