#pragma once
// The crawl limits: host or domain, remote path, depth, and the verdict of the
// restriction list. Each reads the settings and the current document as they
// stand at the moment of the check.

#include <cstdint>
#include <string_view>

#include "url/url_record.h"

// True when host lies outside the host limit.
bool isHostRestricted(std::string_view host);
// True when path lies outside the path limit.
bool isPathRestricted(std::string_view path);
// True when depth is at or beyond the depth limit.
bool isDepthRestricted(std::int32_t depth);
// True when the restriction list finds a Deny or Forbid rule for record's URL,
// once the robots.txt of record's host has been read (readRobotsOnce).
bool isListRestricted(UrlRecord& record);
// True when any of the four checks above refuses record.
bool isRestricted(UrlRecord& record);
