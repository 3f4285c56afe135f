#pragma once
// One HTTP/1.0 request (HTTP/1.1 with keepalive) on a record's connection, after the politeness pause,
// and the header block of its response received.

#include <functional>
#include <string_view>

#include "url/url_record.h"

// The Base64 form of "-:-": the answer that declines a realm's prompt. It is
// stored like any credentials but never sent.
inline constexpr std::string_view kDeclinedCredentials = "LTot";

// What an exchange is for.
enum class ExchangeMode {
    // A queued document: a Basic challenge is answered and the request
    // repeated; the redirect and content-type follow-ups run.
    Document,
    // As Document, but only the headers are wanted (the crawl stores nothing
    // and the name is not HTML): a GET is sent as HEAD, and still reported
    // as the GET it stands for.
    HeadersOnly,
    // A file the crawl reads for itself (robots.txt): always a real GET with
    // the body received, whatever the name and the settings, and a challenge
    // is not answered (no prompt, no credentials sent or stored): the 401 is
    // the answer.
    Lookup,
};

// The politeness pause: up to `sleep` seconds, one at a time, with the
// keyboard polled before each; it ends early when the run is quit.
void politenessPause();

// Closes the connection of the last answer, which is otherwise closed once
// the next request has gone out (or before a pause), the connection kept
// for the next request, and the socket or the connection made ahead for the
// next one: for the end of the crawl and before a command runs.
void closeFinishedConnections();

// Sends method ("GET" or "HEAD"; in Document mode GET becomes HEAD for names
// that are not HTML when nothing is stored) and receives the response's
// header block into BodyFile, which is left at its start (see
// receiveHeaderBlock: the body follows with receiveBody). 500 when the record
// has no connection (nothing sent); otherwise the bytes written, -1 when the
// send failed. Length holds the bytes received. The pause is not part of it:
// callers pause before they connect.
long httpRequest(UrlRecord& record, std::string_view method, ExchangeMode mode = ExchangeMode::Document);
// Work for the time a request's answer is on its way: called with the record
// once its request has gone out (the crawl makes ahead the file its copy
// will be written to). Installs work; returns what was installed before.
std::function<void(UrlRecord&)> setWhileAnswerComes(std::function<void(UrlRecord&)> work);
