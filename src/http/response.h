#pragma once
// The status line and header block of the response in a record's body file:
// status, content type, document time, announced length, Basic challenges
// (with the user where needed), temporary redirections and the server-file
// line of a new host. Leaves the body file at the first byte of the body.
// What each line says is read by http/header_block.h; a Last-Modified date
// that cannot be read is taken for the current time.

#include <functional>
#include <string_view>

#include "http/request.h"
#include "url/url_record.h"

// Status 999: the server asked again after the user declined its realm.
inline constexpr int kStatusDeclined = 999;
// Status 400: no status line was seen (also when nothing was received).
inline constexpr int kStatusNoResponse = 400;

// Reads the header block and returns Status. In Lookup mode a challenge is
// not answered and the response follow-ups do not run.
int httpResponse(UrlRecord& record, ExchangeMode mode = ExchangeMode::Document);

// True when the last response carried a Basic challenge, so that repeating
// the exchange can bring another answer.
bool lastResponseChallenged(const UrlRecord& record);

// Whether status names a new place for the document: 301, 302, 303, 307
// or 308.
bool isRedirection(int status);
// Whether the run follows a redirection of status (the `redirects` setting).
bool followsRedirection(int status);

// What becomes of a response beyond its headers is the crawl's business, so
// the crawl engine installs it: `redirect` gets the status and first location
// of a redirection, once the header block is read, whether the run follows
// it or not (it writes the map lines); `settled` a 200 or 304 answer for a
// path that is not a directory, whose local names may follow its content type.
struct ResponseFollowUp {
    std::function<void(UrlRecord& record, int status, std::string_view location)> redirect;
    std::function<void(UrlRecord& record)> settled;
};
// Installs the follow-up; returns the previous one.
ResponseFollowUp setResponseFollowUp(ResponseFollowUp followUp);
