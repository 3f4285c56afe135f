#pragma once
// robots.txt: the first time a host is classified its /robots.txt is fetched
// and the record that names this program (or all robots) becomes rules of the
// restriction list.

#include "url/url_record.h"

// Fetches and applies the robots.txt of record's server, over HTTP on
// record's port. Called once per new host by classifyHost.
void fetchRobots(const UrlRecord& record);
