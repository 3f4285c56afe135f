#pragma once
// Host classification: every host name met is resolved once per run and is a
// server of its own (names that share an address are not merged), names that
// cannot be resolved are remembered, and the robots.txt of a new host within
// the host and depth limits is asked for (readRobotsOnce, through the fetcher
// the crawl installs).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "url/url_record.h"

// Classifies record.Server and writes the name to use, lower-cased, into out.
// Returns the host code, 1 (known) or 10 (unresolved); sets the NewServer
// flag for a new host and, within the depth limit and the host limit judged
// against current (the document being processed, or null), has its
// robots.txt read.
int classifyHost(UrlRecord& record, Text<65>& out, const UrlRecord* current);
// Makes classifyHost the URL parser's host classifier. currentDocument names,
// at each parse, the document the host limit is judged against, so that the
// parser needs to know nothing of the crawl.
void installHostClassifier(std::function<const UrlRecord*()> currentDocument);
// The IPv4 address (network byte order) of a dotted address, or of a name
// that classifyHost has resolved; never asks the resolver.
std::optional<std::uint32_t> hostAddress(std::string_view name);
