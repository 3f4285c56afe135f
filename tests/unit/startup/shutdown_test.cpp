// A run ended by a signal while a copy is being staged leaves no staging
// name in the mirror: not during a long write under a name, and not
// between the link of an unnamed copy and its rename.

#include "startup/shutdown.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "startup/signals.h"
#include "support/scratch.h"
#include "support/state.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChildBound = 10;  // seconds a child may live
constexpr int kReadyWait = 5000;  // milliseconds to wait for a child's first copy

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    return out;
}

// In a child with the run's signal handlers: stages copies of target over
// and over, telling ready once the first is in place (or, with holdStaged,
// once the first is written and still staged, and then waits).
[[noreturn]] void stageCopies(const std::string& target, int ready, bool holdStaged)
{
    ::alarm(kChildBound);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);  // the terminal's restoring goes nowhere
    installSignalHandlers(shutdownOnSignal);
    for (long round = 0;; ++round) {
        platform::StagedFile staged;
        if (!staged.open(target)) ::_exit(3);
        std::fputs("a copy\n", staged.stream());
        if (holdStaged) {
            std::fflush(staged.stream());
            if (::write(ready, "r", 1) != 1) ::_exit(4);
            for (;;) ::pause();
        }
        if (!staged.commit()) ::_exit(5);
        if (round == 0 && ::write(ready, "r", 1) != 1) ::_exit(4);
    }
}

class SignalStagingTest : public CleanState, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        platform::setUnnamedFilesAllowed(GetParam());
        target_ = temp_.write("site/page.html", "the good copy\n");
    }

    // Runs stageCopies in a child, ends it with SIGTERM once it is ready and
    // expects it to have ended as the handler ends a run.
    void signalStagingChild(bool holdStaged)
    {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            stageCopies(target_, pipeFds[1], holdStaged);
        }
        ::close(pipeFds[1]);
        struct pollfd ready {pipeFds[0], POLLIN, 0};
        const bool started = ::poll(&ready, 1, kReadyWait) == 1;
        ::kill(child, SIGTERM);
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(started) << "the child staged no copy";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), SIGTERM);
    }

    TempDir temp_;
    std::string target_;
};

TEST_P(SignalStagingTest, ASignalDuringAStagedWriteLeavesNoStagingName)
{
    signalStagingChild(true);
    EXPECT_EQ(namesIn(temp_.file("site")), std::vector<std::string>{"page.html"});
    EXPECT_EQ(temp_.read("site/page.html"), "the good copy\n");
}

// The signal falls anywhere in the copies' round, the moments between a
// copy's link and its rename among them.
TEST_P(SignalStagingTest, ASignalWhileCopiesGoInPlaceLeavesNoStagingName)
{
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        signalStagingChild(false);
        ASSERT_EQ(namesIn(temp_.file("site")), std::vector<std::string>{"page.html"});
        const std::string copy = temp_.read("site/page.html");
        EXPECT_TRUE(copy == "the good copy\n" || copy == "a copy\n") << copy;
    }
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, SignalStagingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unnamed" : "Named";
                         });

}  // namespace
