#pragma once
// robots.txt: before any URL of a host is judged for fetching, the host's
// /robots.txt is fetched once per run and the record that names this program
// (or the restriction name of a spoofed client, or all robots) becomes rules
// of the restriction list: Forbid rules for a record that names us, Deny
// rules for the record of all robots when `exclusion` is on. Each rule holds
// for the host's http: and https: URLs on the port the file was read on.

#include <string_view>

#include "url/url_record.h"

// The program's own robot token.
inline constexpr std::string_view kRobotToken = "quillmere";

// Reads the robots.txt of record's host unless it has been read (or tried)
// in this run: the host must be known to the host table. Called by
// classifyHost for a new host within the limits and by the list check for
// every URL, so that no URL of a host is queued before its rules are known.
void readRobotsOnce(const UrlRecord& record);

// Fetches /robots.txt of record's host over HTTP on record's port, whatever
// the service of record, and applies the chosen record's lines.
void fetchRobots(const UrlRecord& record);

// From bodyStart in request's body: true when a User-agent line names name
// (a letter or digit on neither side of it, letter case ignored); reading
// then stands just after that line.
bool findRobotsRecord(UrlRecord& request, long bodyStart, std::string_view name);

// Turns the Disallow lines that follow into rules with code (Deny or
// Forbid), each also written to both maps; the number of non-empty Disallow
// lines taken. Blank lines, comments and other fields (Allow, Crawl-delay,
// Sitemap) are passed over; further User-agent lines at the head of the
// record are too, and the first User-agent line after a rule line (Allow or
// Disallow) ends the record.
int applyRobotsRecord(UrlRecord& request, int code);

// Forgets which hosts' robots.txt were read (a fresh start for tests).
void resetRobots();
