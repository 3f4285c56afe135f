#pragma once
// Which credentials a server may be sent. A realm's name is chosen by the
// server that asks, so any site the crawl reaches could name a realm the
// user holds a password for: credentials therefore stay with the server
// they were given for. Those typed at a prompt belong to the server (and
// port) that asked; those of the configuration belong to the servers of the
// starting URLs.

#include <cstdint>
#include <string>
#include <string_view>

#include "url/url_record.h"

// Records the server of a starting URL (an `add` line, the first question).
void noteStartingServer(std::string_view server, std::int32_t port);
// The stored credentials of realm that record's server may receive; null
// when there are none for it.
const std::string* credentialsFor(std::string_view realm, const UrlRecord& record);
// Stores the Base64 credentials typed for realm at record's server (the
// earlier answer of that server is replaced) and returns the stored text.
const std::string* storeCredentials(std::string_view realm, const UrlRecord& record, std::string_view base64);
// Forgets the starting servers (a fresh start for tests).
void resetStartingServers();
