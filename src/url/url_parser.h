#pragma once
// Turning URL text into a UrlRecord: scheme, server, port and remote path,
// relative links resolved against the record of the referring document, the
// host classified by the installed classifier. The local names are none of
// the parser's business: store/ forms them (formLocalNames) for the records
// that need them.
// Whatever text it is given yields a record; one that names no server and has
// no referrer is marked kNoServer, one whose server in brackets is no IPv6
// address ("[::1", "[zz]") kBadAddress (its Server empty), and one whose port
// is not a number from 1 to 65535 kBadPort (its Port 0). An IPv6 server keeps its brackets
// ("[::1]"): the URL composes, and the Host header reads, as it was written.

#include <functional>
#include <string_view>

#include "core/text.h"
#include "url/url_record.h"

// A parse asks the installed classifier what a host is, so that the parser
// need not know how hosts are resolved or their robots.txt read. The
// classifier gets the record with its scheme, server (lower-cased), port and
// depth set, and writes the name the server is to have into out, which may
// hold anything before; it may record the host and fetch from it, parsing
// URLs in turn. A server name too long for its field is never classified.
// With no classifier installed the server stays as the text names it,
// lower-cased, and no host is resolved, recorded or marked new. A run
// installs the host table's classifier (installHostClassifier) before its
// first parse.
using HostClassifier = std::function<void(UrlRecord& record, Text<65>& out)>;
// Installs classifier for every parse from now on; returns the one it replaces.
HostClassifier setHostClassifier(HostClassifier classifier);

// A new record parsed from text; null (after a Warning box) when memory runs out.
// referrer is the document the text was found in, or null.
UrlRecordPtr newUrlRecord(std::string_view text, UrlRecord* referrer);
// Fills record afresh from text; the result depends only on text, referrer
// and the settings, never on what record held before. Returns record.
UrlRecord& parseUrl(UrlRecord& record, std::string_view text, UrlRecord* referrer);
// Releases a record, closing its connection and body file; null is fine.
void freeUrlRecord(UrlRecordPtr record);
