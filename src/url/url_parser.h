#pragma once
// Turning URL text into a UrlRecord: scheme, server, port and remote path,
// relative links resolved against the record of the referring document, the
// host classified by the installed classifier, and the local names built.
// Whatever text it is given yields a record; one that names no server and has
// no referrer is marked kNoServer, and one whose port is not a number from 1
// to 65535 is marked kBadPort (its Port 0).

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

// How a parse treats the local names: formed with the rest, or left to the
// caller, who gives the record the names of its URL before anything reads
// them (formLocalNames, or the names formed for that URL before).
enum class LocalNames { Formed, Later };
// A new record parsed from text; null (after a Warning box) when memory runs out.
// referrer is the document the text was found in, or null.
UrlRecordPtr newUrlRecord(std::string_view text, UrlRecord* referrer, LocalNames names = LocalNames::Formed);
// Fills record afresh from text; the result depends only on text, referrer
// and the settings, never on what record held before. Returns record.
UrlRecord& parseUrl(UrlRecord& record, std::string_view text, UrlRecord* referrer);
// Parses text into a record used before, as into a new one: what the parse
// does not set (where it was found, its content type) is cleared first; the
// texts keep their room, so a record reused for link after link allocates
// little. Returns record.
UrlRecord& reparseUrlRecord(UrlRecord& record, std::string_view text, UrlRecord* referrer,
                            LocalNames names = LocalNames::Formed);
// A new record holding what record holds, each text in room of its own size;
// record's connection and body file move to it. Null (after a Warning box)
// when memory runs out.
UrlRecordPtr keptUrlRecord(UrlRecord& record);
// Forms NewFile and NewPath from the record's URL and the settings in force
// (localpath, index).
void formLocalNames(UrlRecord& record);
// Local names depend on the URL alone while the naming epoch stands, so a
// record of a URL met before can take the names formed for it then instead
// of forming them again. noteFormedLocalNames marks the names record holds as
// the ones formed for url, its URL; namesFormedFor tells whether they still
// are (the record's names and URL unchanged, the epoch the same). A record
// changed since reads as not formed, whatever changed it.
void noteFormedLocalNames(UrlRecord& record, std::string_view url);
bool namesFormedFor(const UrlRecord& record, std::string_view url);
// Releases a record, closing its connection and body file; null is fine.
void freeUrlRecord(UrlRecordPtr record);
