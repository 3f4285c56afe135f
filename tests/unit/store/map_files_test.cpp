#include "store/map_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/state.h"

namespace fs = std::filesystem;

namespace {

class MapFilesTest : public CleanState {
protected:
    TempDir temp_;
    const fs::path dir_ = temp_.path();
};

}  // namespace

// The maps are named as a document called "loc" or "map" and the index name
// would be, below localpath; without one, in the current directory.
TEST_F(MapFilesTest, TheMapsAreNamedByTheLocalNameRulesBelowLocalpath)
{
    struct Case {
        const char* localpath;
        const char* index;
        int fat;
        const char* local;
        const char* remote;
    } cases[] = {
        {"/m", "index.html", 0, "/m/locindex.html", "/m/mapindex.html"},
        {"", "index.html", 0, "locindex.html", "mapindex.html"},
        {"/m", "default.htm", 0, "/m/locdefault.htm", "/m/mapdefault.htm"},
        {"/m", "a b.html", 0, "/m/loca_b.html", "/m/mapa_b.html"},
        {"/m", "index.html", 1, "/m/locindex.htm", "/m/mapindex.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.localpath) + " " + c.index + (c.fat ? " 8.3" : ""));
        resetProgramState();
        settings.setLocalpath(c.localpath);
        settings.index = c.index;
        settings.Fatformat = c.fat;
        const MapFiles files = mapFiles();
        EXPECT_EQ(files.localName, c.local);
        EXPECT_EQ(files.remoteName, c.remote);
    }
}

TEST_F(MapFilesTest, ADirectoryThatCannotBeMadeIsReportedBeforeItsMap)
{
    // A file where the local path should be a directory: the local map
    // cannot be made, the remote map (under the same path) cannot either.
    std::ofstream(dir_ / "blocker") << "x";
    settings.setLocalpath((dir_ / "blocker" / "m").string());
    settings.remotemapping = 1;
    FakeTerminal term;
    testing::internal::CaptureStderr();
    openReportFiles(mapFiles());
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string base = (dir_ / "blocker" / "m").string();
    EXPECT_EQ(errors, "Unable to open local map file: " + base + "/locindex.html\n"
                      "Unable to open local map file: " + base + "/mapindex.html\n");
    // Each attempt reports the directory, then shows an empty line for its map.
    const std::string failed = "Error making directory: \n\r" + base + ": Not a directory\n\r\n\n\r\n\r";
    EXPECT_EQ(term.output, failed + failed);
    EXPECT_EQ(reportWrite(LocalMap, "x"), -1);
    EXPECT_EQ(reportWrite(RemoteMap, "x"), -1);
}
