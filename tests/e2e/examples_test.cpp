// The example configurations as a new user runs them from the clone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/pty_runner.h"
#include "support/scratch.h"

namespace {

// What the example configurations write when run from the clone (make run,
// make run CONFIG=examples/example-site.cfg) is covered by .gitignore, so a
// run leaves the clone clean.
TEST(Examples, WhatTheExampleConfigurationsWriteIsIgnoredByGit)
{
    const std::string source = QUILLMERE_SOURCE_DIR;
    if (!std::filesystem::exists(source + "/.git")) GTEST_SKIP() << "not a git checkout";
    for (const char* example : {"examples/example-site.cfg", "examples/demo.cfg"}) {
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

// An example read by itself from the current directory would add its
// starting URLs to every run started in examples/: only the file named on
// the command line may be read there.
TEST(Examples, NoExampleIsReadUnlessNamed)
{
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(QUILLMERE_SOURCE_DIR "/examples"))
        if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), dir.file(entry.path().filename().string()));
    const std::string named = dir.write("named.cfg", "user me@example.org\ninteractive false\nlocalpath ./m\n");
    ChildOptions options = sandboxedRun(dir, {named});
    options.stdinFile = "/dev/null";
    options.stdoutFile = dir.file("stdout.txt");
    options.stderrFile = dir.file("stderr.txt");
    PtyProcess run(options);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(), 255) << "nothing to crawl";
    const std::string out = dir.read("stdout.txt");
    std::vector<std::string> read;
    const std::regex line("Configuring from: (.*)");
    for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m) read.push_back((*m)[1].str());
    EXPECT_EQ(read, std::vector<std::string>{named}) << out;
}

}  // namespace
