/*
 * Writes a configuration into the test's directory, runs the program on it in a pseudo-terminal
 * and gathers what the run left behind.
 */
#include "support/mirror_run.h"

#include <chrono>

#include "support/pty_runner.h"

const char* const kFixtureSiteDirectives =
    "location = /cgi-bin/counter { default_type image/gif; }\n"
    "        location = /about { default_type text/html; }\n";

MirrorRun mirrorSite(const TempDir& dir, const std::string& start, const std::string& extra)
{
    // The pieces are joined as they are, so a non-empty extra must end with a newline or the add
    // line would run into it.
    const std::string config = dir.write("run.cfg", "interactive false\n"
                                                    "user tester@example.org\n"
                                                    "localpath " + dir.file("mirror") + "\n"
                                                    "sleep 0\n"
                                                    "restrictdepth 0\n" + extra +
                                                    "add " + start + "\n");
    PtyProcess run(sandboxedRun(dir, {config}));
    MirrorRun result;
    // Comes first: waiting is what gathers the output and fills in the peak memory.
    result.status = run.waitExit(std::chrono::seconds(60));
    result.output = run.output();
    result.peakKilobytes = run.peakKilobytes();
    return result;
}
