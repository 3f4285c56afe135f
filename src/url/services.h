#pragma once
// The scheme classes of a URL and the way a record is written back as URL
// text. A record's `Service` keeps its colon and its letter case; every class
// matches it by prefix, ignoring case, so "HTTPS:" counts as https and
// "Httpx:" as http.

#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "url/url_record.h"

// Room for the longest composed URL: scheme, "//", host, ":", port, "/", path.
using UrlText = Text<354>;

// The default port of the scheme (https 443, http 80, file 80, ftp 21,
// gopher 70, telnet 23); 0 for any other scheme.
std::int32_t serviceDefaultPort(std::string_view service);
// True for the schemes whose links are fetched (http, file).
bool isFollowedService(std::string_view service);
// True for the schemes fetched over TLS (https).
bool usesTls(std::string_view service);
// True for the schemes whose URLs carry no server (mailto, news).
bool isServerlessService(std::string_view service);
// True for the schemes a reader of the maps can follow without running
// anything (http, https, ftp, file, mailto, news, gopher, telnet). The map
// files make live links only of these; javascript: and the like stay text.
bool isSafeLinkService(std::string_view service);
// The scheme of URL text as the parser reads it, colon included, when a
// colon comes before any slash or backslash; empty for text without a
// scheme (which is taken as http).
std::string_view textService(std::string_view text);

// Writes the URL of record into out; leaves out alone when record is null.
// A record without a scheme is given "http:" on the way.
void composeUrl(UrlRecord* record, UrlText& out);
// The URL of record, returned as a value; the record is left as it is.
UrlText composeUrl(const UrlRecord& record);
