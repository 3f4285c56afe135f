#pragma once
// robots.txt rules: before any URL of a host is judged for fetching, the
// host's /robots.txt is read once per run and the record that names this
// program (or the restriction name of a spoofed client, or all robots)
// becomes rules of the restriction list: Forbid rules for a record that names
// us, Deny rules for the record of all robots when `exclusion` is on. Each
// rule holds for the host's http: and https: URLs on the port the file was
// read on. Reading the file is an exchange, which is the crawl's: this file
// only turns its text into rules and keeps them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url_record.h"

// The program's own robot token.
inline constexpr std::string_view kRobotToken = "quillmere";

// The agents a robots.txt is read for, after the program's own token.
struct RobotsAgents {
    std::optional<std::string_view> restrictionName;  // the spoofed client's, when one is set
    bool allRobots = false;                            // the "*" record (`exclusion`)
};

// What a robots.txt says to this program: the code its rules get (Forbid,
// Deny, or 0 when no record names one of the agents) and the non-empty
// Disallow paths of the chosen record, in file order.
struct RobotsRules {
    int code = 0;
    std::vector<std::string> disallowed;
    bool operator==(const RobotsRules&) const = default;
};

// Reads the text of a robots.txt. The record chosen is the first whose
// User-agent line names kRobotToken, else the restriction name, else "*"
// (a name counts where no letter or digit touches it, letter case ignored;
// the first occurrence on a line decides). Its Disallow lines follow that
// agent line; blank lines, comments and other fields (Allow, Crawl-delay,
// Sitemap) are passed over, and so are further User-agent lines at the head
// of the record; the first User-agent line after a rule line (Allow or
// Disallow) ends it. A line is judged up to 8192 bytes; the rest of a longer
// one is dropped, never taken for a line of its own.
RobotsRules parseRobots(std::string_view text, const RobotsAgents& agents);

// Adds the rules for the host and port of record (the record robots.txt was
// asked for) to the restriction list, each written to both maps as well.
void applyRobotsRules(const UrlRecord& record, const RobotsRules& rules);

// The exchange that brings a host's robots.txt: it reads the file for the
// host of the record it gets and hands the text to parseRobots and
// applyRobotsRules. The crawl installs it before the run's first parse; with
// none installed no robots.txt is read.
using RobotsFetcher = std::function<void(const UrlRecord& record)>;
// Installs fetcher for every host from now on; returns the one it replaces.
RobotsFetcher setRobotsFetcher(RobotsFetcher fetcher);

// Hands record's host to the installed fetcher unless its robots.txt has
// been read (or tried) in this run: the host must be known to the host
// table. Called by classifyHost for a new host within the limits and by the
// list check for every URL, so that no URL of a host is queued before its
// rules are known.
void readRobotsOnce(const UrlRecord& record);

// Forgets which hosts' robots.txt were read (a fresh start for tests).
void resetRobots();
