#pragma once
// How link text becomes a remote path, in one place for everything that
// resolves a link: the parser, which stores the path in a record's field, and
// the too-long check, which must see the whole path before the field cuts it.
// Were these two steps written twice, a link one of them cleans differently
// would be refused for a length the stored path does not have.

#include <optional>
#include <string>
#include <string_view>

#include "platform/address.h"

// The link as it is meant: tab, carriage return and line feed inside it
// dropped, blanks and control characters around it trimmed, a NUL inside it
// spelled "%00", backslashes made slashes. Read in place when nothing needs
// cleaning, otherwise built in storage.
std::string_view cleanLinkText(std::string_view text, std::string& storage);

// The parts of cleaned link text, as views into it.
struct LinkParts {
    // The scheme through its colon, when a colon comes before any slash;
    // empty when the text names none (http is meant).
    std::string_view service;
    // Whether "//" comes after the scheme, naming a server.
    bool namesServer = false;
    // The server's name, up to a ':' or '/'; an IPv6 address in brackets
    // ("[::1]") with its brackets. A '[' that opens no such address ends
    // the name at the next '/' only, so that the name is none.
    std::string_view serverName;
    // Whether a ':' follows the name, and the text from it to the next '/'.
    bool hasPort = false;
    std::string_view portText;
    // From the server's first '/' on; without a server, all after the scheme.
    std::string_view path;
};

LinkParts splitLink(std::string_view cleaned);

// The IPv6 address a server name in brackets stands for ("[::1]",
// "[2001:db8::5]"); nullopt for a name that is not exactly one.
std::optional<platform::Address> bracketedAddress(std::string_view server);

// Writes into remote the path that path stands for, "." and ".." segments
// still in it: a relative path (neither empty nor starting with '/')
// continues the directory of referrerPath when the link has a referrer and
// its record has a server (a mailto: or news: link has no directory).
void joinRemotePath(std::string& remote, std::string_view path, std::optional<std::string_view> referrerPath,
                    bool hasServer);
