#pragma once
// The remote path that URL text resolves to, worked out as the parser does
// but without the cut at the field width. A record's OldPath holds at most
// kPathMax characters, so a longer path would be stored cut and then stand
// for another URL; callers refuse such text instead.

#include <string>
#include <string_view>

#include "url/url_record.h"

// The normalised remote path of text found in referrer (null for a starting
// URL), of any length.
std::string uncutRemotePath(std::string_view text, const UrlRecord* referrer);
// True when that path is longer than a record's OldPath can hold.
bool remotePathTooLong(std::string_view text, const UrlRecord* referrer);
// The URL of parsed (the record made from text and referrer) with its whole
// remote path, however long.
std::string uncutUrl(UrlRecord& parsed, std::string_view text, const UrlRecord* referrer);
