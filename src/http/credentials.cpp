#include "http/credentials.h"

#include <set>

#include "platform/ascii.h"
#include "tables/keyed_table.h"

namespace {

std::string serverKey(std::string_view server, std::int32_t port)
{
    return asciiLowered(server) + ":" + std::to_string(port);
}

std::set<std::string> startingServerKeys;

std::set<std::string>& startingServers() { return startingServerKeys; }

// Answers typed at a prompt are kept under the realm followed by a line feed
// and the server: no configured realm and no realm a server sends can hold
// a line feed, so the two kinds never meet.
std::string promptedKey(std::string_view realm, const UrlRecord& record)
{
    return std::string(realm) + "\n" + serverKey(record.Server, record.Port);
}

}  // namespace

void noteStartingServer(std::string_view server, std::int32_t port)
{
    if (!server.empty()) startingServers().insert(serverKey(server, port));
}

const std::string* credentialsFor(std::string_view realm, const UrlRecord& record)
{
    if (const std::string* typed = tableText(RealmTable, promptedKey(realm, record))) return typed;
    if (startingServers().contains(serverKey(record.Server, record.Port))) return tableText(RealmTable, realm);
    return nullptr;
}

const std::string* storeCredentials(std::string_view realm, const UrlRecord& record, std::string_view base64)
{
    const std::string key = promptedKey(realm, record);
    tableAdd(RealmTable, key, base64, 1);
    return tableText(RealmTable, key);
}

void resetStartingServers() { startingServers().clear(); }
