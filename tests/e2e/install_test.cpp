// What `cmake --install` puts where a user looks for it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/pty_runner.h"

namespace {

// Installs this build into a temporary prefix, checks the program and its manual page there, then
// runs the installed copy with its output sent to a file, so the version text can be compared
// whole.
TEST(Install, TheBinaryAndTheManualPageGoUnderThePrefix)
{
    TempDir prefix;
    const std::string command = std::string("cmake --install '") + QUILLMERE_BUILD_DIR + "' --prefix '" +
                                prefix.path() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: an exit with 1 is typically 256 here,
    // and WEXITSTATUS means something only once WIFEXITED holds.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    const std::string binary = prefix.file("bin/quillmere");
    struct stat st {};
    ASSERT_EQ(::stat(binary.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    const std::string manual = prefix.file("share/man/man1/quillmere.1");
    ASSERT_TRUE(std::filesystem::exists(manual));
    // Searching backwards from position 0 can match only at the very start, so the result is 0 or
    // npos.
    EXPECT_EQ(prefix.read("share/man/man1/quillmere.1").rfind(".TH QUILLMERE 1", 0), 0u);

    // The installed program is the program.
    ChildOptions options;
    options.binary = binary;
    options.args = {"--version"};
    options.stdoutFile = prefix.file("version.txt");
    PtyProcess run(options);
    // The file is read only after the program has ended, when its output is complete.
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_EQ(prefix.read("version.txt"), "Quillmere/1.810\n");
}

}  // namespace
