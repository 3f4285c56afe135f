// The built program at the edge of its resources.

#include <gtest/gtest.h>

#include <string>

#include "support/pty_runner.h"

namespace {

// The sanitizer's own reservations do not fit under a small address-space
// limit, so this runs in the normal build only.
#if !defined(__SANITIZE_ADDRESS__)
TEST(Limits, MemoryExhaustedInUrlHandlingEndsWithItsMessageAndStatus255)
{
    TempDir dir;
    std::string config = "user me@example.org\ninteractive false\nlocalpath m\nsleep 0\nrestrictdepth 0\n";
    for (int i = 0; i < 200000; ++i) config += "add http://127.0.0.1:9/page" + std::to_string(i) + ".html\n";
    dir.write("many.cfg", config);

    ChildOptions options =
        sandboxedRun(dir, {"-c", std::string("ulimit -v 50000; exec ") + QUILLMERE_BINARY + " many.cfg"});
    options.binary = "/bin/sh";
    options.stdinFile = "/dev/null";
    options.stderrFile = dir.file("stderr.txt");
    PtyProcess run(options);
    EXPECT_EQ(run.waitExit(std::chrono::seconds(60)), 255);
    // Where memory runs out decides where the message goes: the ERROR box of
    // a keyed table on the terminal, or the last word on standard error when
    // any other text work fails.
    const std::string said = run.output() + dir.read("stderr.txt");
    EXPECT_NE(said.find("Out of memory. System Aborting."), std::string::npos) << said;
}
#endif

}  // namespace
