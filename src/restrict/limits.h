#pragma once
// The crawl limits: host or domain, remote path, depth, and the verdict of the
// restriction list. Each reads the settings as they stand at the moment of the
// check. The host and path limits are judged against current, the document
// being processed (null before the crawl starts), which the caller names. It
// is not always the referrer of the link judged: the entries of an imagemap
// file have the map file's record as referrer.

#include <cstdint>
#include <string_view>

#include "url/url_record.h"

// True when host lies outside the host limit.
bool isHostRestricted(std::string_view host, const UrlRecord* current);
// True when path lies outside the path limit.
bool isPathRestricted(std::string_view path, const UrlRecord* current);
// True when depth is at or beyond the depth limit.
bool isDepthRestricted(std::int32_t depth);
// True when the restriction list finds a Deny or Forbid rule for record's URL,
// once the robots.txt of record's host has been read (readRobotsOnce).
bool isListRestricted(UrlRecord& record);
// True when any of the four checks above refuses record.
bool isRestricted(UrlRecord& record, const UrlRecord* current);
