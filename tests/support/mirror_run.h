#pragma once
// The built program mirroring a site as the end-to-end tests run it:
// unattended, in a pseudo-terminal of its own, with a clean environment,
// into "mirror" below a test's temporary directory.

#include <string>

#include "support/scratch.h"

// What nginx needs to serve tests/fixtures/site as the scripted server does:
// the script and the page without an extension answer with their types by
// name. Goes into NginxServer's server block.
extern const char* const kFixtureSiteDirectives;

// The exit status of a run that went to its end and met a broken link (an
// answer of 400 or above). The fixture site has two on purpose.
inline constexpr int kExitBrokenLinks = 69;

struct MirrorRun {
    int status = -1;      // the exit status, -1 when the run had to be killed
    std::string output;   // everything the run wrote to its terminal
    long peakKilobytes = 0;  // the program's peak resident memory
};

// Runs the program on start, every depth allowed and no pause between
// requests, with the lines of extra appended to its configuration before the
// start URL. The mirror and both maps end up in dir.file("mirror"). A run
// that takes longer than a minute is killed.
MirrorRun mirrorSite(const TempDir& dir, const std::string& start, const std::string& extra = {});
