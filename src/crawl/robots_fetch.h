#pragma once
// The exchange that brings a host's robots.txt: one GET of /robots.txt over
// HTTP, whose text restrict/ turns into rules. Rule keeping asks for it
// through the fetcher installRobotsFetch installs, so that it never speaks
// HTTP itself.

#include "url/url_record.h"

// Fetches /robots.txt of record's host over HTTP on record's port, whatever
// the service of record, and applies the chosen record's lines.
void fetchRobots(const UrlRecord& record);

// Makes fetchRobots the fetcher that readRobotsOnce hands each new host to.
void installRobotsFetch();
