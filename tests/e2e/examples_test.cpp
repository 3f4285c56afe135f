// The example configurations as a new user runs them from the clone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// What the example configurations write when run from the clone (make run,
// make run CONFIG=examples/quillmere.cfg) is covered by .gitignore, so a
// run leaves the clone clean.
TEST(Examples, WhatTheExampleConfigurationsWriteIsIgnoredByGit)
{
    const std::string source = QUILLMERE_SOURCE_DIR;
    if (!std::filesystem::exists(source + "/.git")) GTEST_SKIP() << "not a git checkout";
    for (const char* example : {"examples/quillmere.cfg", "examples/demo.cfg"}) {
        std::ifstream in(source + "/" + example);
        ASSERT_TRUE(in) << example;
        int written = 0;
        for (std::string line; std::getline(in, line);) {
            for (const char* keyword : {"localpath ", "server-file ", "mailto-file "}) {
                if (!line.starts_with(keyword)) continue;
                std::string path = line.substr(std::string(keyword).size());
                if (path.starts_with("./")) path = path.substr(2);
                // A file inside it stands for the mirror directory.
                if (std::string(keyword) == "localpath ") path += "/host/index.html";
                const std::string command =
                    "git -C '" + source + "' check-ignore -q --no-index '" + path + "' 2>/dev/null";
                EXPECT_EQ(std::system(command.c_str()), 0) << example << ": " << path << " is not ignored";
                ++written;
            }
        }
        EXPECT_GT(written, 0) << example;
    }
}

}  // namespace
