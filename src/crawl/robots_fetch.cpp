#include "crawl/robots_fetch.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/status.h"
#include "core/settings.h"
#include "http/connection.h"
#include "http/fetch.h"
#include "http/receive.h"
#include "restrict/robots.h"
#include "store/local_names.h"
#include "url/services.h"

namespace {

// A robots.txt is read up to this many bytes; the rules past it are
// ignored, as the robots standard allows.
constexpr std::int64_t kRobotsLimit = 500 * 1024;

// The body file's bytes from where it stands to its end.
std::string restOfBody(std::FILE* body)
{
    std::string text;
    char block[8192];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, body)) > 0;) text.append(block, n);
    return text;
}

RobotsAgents agentsOfSettings()
{
    RobotsAgents agents;
    if (settings.restrictionnamelength > 0) agents.restrictionName = settings.restrictionname;
    agents.allRobots = settings.exclusion != 0;
    return agents;
}

}  // namespace

void fetchRobots(const UrlRecord& record)
{
    // Asked the way the URL that met the host would be: an https host's
    // file comes over TLS.
    const std::string_view service = usesTls(record.Service) ? "https:" : "http:";
    std::string text = std::string(service) + "//" + record.Server.str();
    // Appended, not ":" + std::to_string(...): GCC 12 at -O2 takes a literal
    // put before a temporary string for an overlapping copy (a false
    // -Wrestrict).
    if (record.Port != serviceDefaultPort(service)) text.append(":").append(std::to_string(record.Port));
    text += "/robots.txt";
    UrlRecordPtr request = newNamedUrlRecord(text, nullptr);
    if (!request) return;

    // One exchange, its headers read once: a challenge is met once, unanswered.
    const int status = httpExchange(*request, "GET", ExchangeMode::Lookup);
    if (status == 0) {
        logLine(kLogPlain, "  *** Error during connection of robots.txt");
        return;
    }
    if (status == 200 && request->Answer.statusLine && request->Answer.headersEnded &&
        (receiveBody(*request, nullptr, kRobotsLimit), request->BodyFile)) {
        applyRobotsRules(*request, parseRobots(restOfBody(request->BodyFile.get()), agentsOfSettings()));
    }
    // With keepalive the body of any other answer is read out here, and the
    // connection carries the pages that follow.
    httpClose(*request);
}

void installRobotsFetch() { setRobotsFetcher(fetchRobots); }
