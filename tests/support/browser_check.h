#pragma once
// The browser checks of tests/browser as the end-to-end tests run them: node
// with a home and a temporary directory of the test's own, so Chromium's
// profile goes with the test's directory even when it is killed, and a
// bounded wait for each run.

#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"

// Where the scripts and their node_modules are.
extern const std::string kBrowserDir;

// The full name of program on PATH, or empty when it is not there.
std::string onPath(const std::string& program);

// Why the browser checks cannot run here (no node, no playwright-core), or
// empty when they can.
std::string browserMissing();

struct BrowserCheck {
    int status = -1;
    std::string report;  // what the script wrote to its report file
    std::string output;  // everything it wrote to its terminal
};

// check_mirror.mjs on mirror, mirrored from origin ("http://host:port", or
// several separated by commas); with entries, each map must have exactly
// that many.
BrowserCheck checkInBrowser(const TempDir& dir, const std::string& mirror, const std::string& origin,
                            std::optional<int> entries = std::nullopt);

// compare_layout.mjs on two pages (URLs or files), with the box tolerance in
// CSS pixels and the share of pixels allowed to differ.
BrowserCheck compareLayout(const TempDir& dir, const std::string& expected, const std::string& actual,
                           double tolerance, double pixels);

// The lines of a report that start with "FAIL ".
std::vector<std::string> failLines(const std::string& report);
