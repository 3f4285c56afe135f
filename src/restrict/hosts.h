#pragma once
// Host classification: every host name that may be fetched from is resolved
// once per run and is a server of its own (names that share an address are
// not merged), names that cannot be resolved are remembered, and the
// robots.txt of a new host within the host and depth limits is asked for
// (readRobotsOnce, through the fetcher the crawl installs). A page's link to
// a host outside the host limit costs no lookup: nothing of it is fetched.

#include <functional>
#include <string_view>
#include <vector>

#include "platform/address.h"

#include "core/text.h"
#include "url/url_record.h"

// Classifies record.Server and writes the name to use, lower-cased, into out.
// Returns the host code, 1 (known) or 10 (unresolved); sets the NewServer
// flag for a new host and, within the depth limit and the host limit judged
// against current (the document being processed, or null), has its
// robots.txt read. While a HostLimitFirst lives, a new host that the host
// limit refuses is only named: neither resolved nor recorded nor marked new.
int classifyHost(UrlRecord& record, Text<65>& out, const UrlRecord* current);

// Held around the parse of a link that the host limit judges (a page's
// link; never an image or an imagemap file, which it does not): a host that
// limit refuses is left for the URL of it that may be fetched, if one comes,
// to be resolved. Only the next classification is held; the parses it makes
// in turn (robots.txt) are classified as usual.
class HostLimitFirst {
public:
    HostLimitFirst();
    ~HostLimitFirst();
    HostLimitFirst(const HostLimitFirst&) = delete;
    HostLimitFirst& operator=(const HostLimitFirst&) = delete;

private:
    bool previous_;
};

// Makes classifyHost the URL parser's host classifier. currentDocument names,
// at each parse, the document the host limit is judged against, so that the
// parser needs to know nothing of the crawl.
void installHostClassifier(std::function<const UrlRecord*()> currentDocument);
// The addresses of a dotted IPv4 address, of an IPv6 address in brackets, or
// of a name that classifyHost has resolved (in the resolver's order); none
// for any other name. Never asks the resolver.
std::vector<platform::Address> hostAddresses(std::string_view name);
