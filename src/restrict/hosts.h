#pragma once
// Host classification: every host name met is resolved once per run, names of
// one address are unified under the name met first, unresolvable names are
// remembered, and the robots.txt of a new host is fetched.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/text.h"
#include "url/url_record.h"

// Classifies record.Server and writes the name to use into out (the record's
// own Server field when called from the parser). Returns the host code,
// 1 (known) or 10 (unresolved); sets the NewServer flag for a new host.
int classifyHost(UrlRecord& record, Text<65>& out);
// The IPv4 address (network byte order) of a dotted address, or of a name
// whose address classifyHost has recorded; never asks the resolver.
std::optional<std::uint32_t> hostAddress(std::string_view name);
