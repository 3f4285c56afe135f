#include "startup/run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "unit/crawl/map_fixture.h"

namespace {

class RunEndDeathTest : public MapFixture {
protected:
    std::string mapText(const std::string& name) const
    {
        std::ifstream in(dir() + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Whatever a fault of the program throws, the run ends as out of memory
// ends it: a line that names what happened, both maps closed, status 255.
TEST_F(RunEndDeathTest, AnyExceptionThatReachesTheTopEndsTheRunInOrder)
{
    // Forked as it stands, so that the child writes the maps this test reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        void (*thrower)();
        const char* line;  // a pattern of what standard error shows
    } cases[] = {
        {"a library's exception", [] { (void)std::string("abc").at(7); },
         "\nUnexpected error: [^\n]*basic_string[^\n]*\\. System Aborting\\.\n"},
        {"the program's own text, made safe to show", [] { throw std::runtime_error("bad\x1b[2Jstate"); },
         "\nUnexpected error: bad[^\x1b]\\[2Jstate\\. System Aborting\\.\n"},
        {"something that is no exception", [] { throw 42; }, "\nUnexpected error\\. System Aborting\\.\n"},
        {"out of memory", [] { throw std::bad_alloc(); }, "\nOut of memory\\. System Aborting\\.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's run has maps of its own, their headings written out.
        openReportFiles(mapFiles());
        reportFiles.localMap.flushedStream();
        reportFiles.remoteMap.flushedStream();
        const std::string local = mapText("locindex.html"), remote = mapText("mapindex.html");
        ASSERT_FALSE(local.empty());
        EXPECT_EXIT(runOrEndInOrder(c.thrower), ::testing::ExitedWithCode(255), c.line);
        EXPECT_EQ(mapText("locindex.html"), local + "</ul>\n");
        EXPECT_EQ(mapText("mapindex.html"), remote + "</ul>\n");
    }
}

}  // namespace
