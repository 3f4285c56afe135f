#pragma once
// Turning URL text into a UrlRecord: scheme, server, port and remote path,
// relative links resolved against the record of the referring document, the
// host classified, and the local names built. Whatever text it is given yields
// a record; one that names no server and has no referrer is marked kNoServer.

#include <string_view>

#include "url/url_record.h"

// A new record parsed from text; null (after a Warning box) when memory runs out.
// referrer is the document the text was found in, or null.
UrlRecordPtr newUrlRecord(std::string_view text, UrlRecord* referrer);
// Fills record afresh from text; the result depends only on text, referrer
// and the settings, never on what record held before. Returns record.
UrlRecord& parseUrl(UrlRecord& record, std::string_view text, UrlRecord* referrer);
// Parses text into a record used before, as into a new one: what the parse
// does not set (where it was found, its content type) is cleared first; the
// texts keep their room, so a record reused for link after link allocates
// little. Returns record.
UrlRecord& reparseUrlRecord(UrlRecord& record, std::string_view text, UrlRecord* referrer);
// A new record holding what record holds, each text in room of its own size;
// record's connection and body file move to it. Null (after a Warning box)
// when memory runs out.
UrlRecordPtr keptUrlRecord(UrlRecord& record);
// Forms NewFile and NewPath from the record's URL and the settings in force
// (localpath, index).
void formLocalNames(UrlRecord& record);
// Releases a record, closing its connection and body file; null is fine.
void freeUrlRecord(UrlRecordPtr record);
