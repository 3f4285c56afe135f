/*
 * Checks which identity defaultUser builds from the host names that resolve, and which files
 * readSettings reads, in what order and with which value winning. Lookups are answered by
 * functions passed to platform::setResolver, so the expected identities need no network. The file
 * tests point ETC, HOME and the working directory at temporary directories, pass readSettings an
 * argv built by run, then recover the files read from the terminal output and compare the global
 * settings.
 */
#include "core/settings.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "startup/settings_files.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/state.h"

namespace {

class DefaultUserTest : public CleanState {};

// dotted has to be a four-part IPv4 address; inet_pton turns it into the network byte order that
// is passed to Address::v4.
platform::HostInfo hostInfo(const std::string& official, const std::string& dotted)
{
    platform::HostInfo h;
    h.officialName = official;
    std::uint32_t address = 0;
    ::inet_pton(AF_INET, dotted.c_str(), &address);
    h.addresses.push_back(platform::Address::v4(address));
    return h;
}

TEST_F(DefaultUserTest, IsBuiltFromTheFirstNameThatResolves)
{
    // Both names come from the machine running the test, so the expected strings are composed from
    // them.
    const std::optional<std::string> host = platform::hostName();
    ASSERT_TRUE(host) << "this machine reports no host name";
    const std::string login = platform::loginName();

    struct Case {
        const char* what;
        // The names that resolve, with their official names.
        std::function<std::optional<platform::HostInfo>(const std::string&)> resolve;
        std::string user;
        // The names looked up, in order. The list ends at the first success, which shows that no
        // later name is tried.
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"the host name itself",
         [](const std::string& n) { return std::optional(hostInfo("first." + n, "10.1.2.3")); },
         login + "@first." + *host + " (10.1.2.3)",
         {*host}},
        {"only the host name with a trailing dot",
         [](const std::string& n) {
             return n.ends_with(".") ? std::optional(hostInfo("dotted.example", "10.4.5.6")) : std::nullopt;
         },
         login + "@dotted.example (10.4.5.6)",
         {*host, *host + "."}},
        {"nothing", [](const std::string&) -> std::optional<platform::HostInfo> { return std::nullopt; }, "",
         {*host, *host + ".", platform::nodeName()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        platform::setResolver([&](const std::string& name) {
            // Recorded before the answer is known, so that failed lookups are listed too.
            asked.push_back(name);
            return c.resolve(name);
        });
        EXPECT_EQ(defaultUser(), c.user);
        EXPECT_EQ(asked, c.asked);
    }
}

class ReadSettingsTest : public CleanState {
protected:
    void SetUp() override
    {
        CleanState::SetUp();
        // The default identity would otherwise ask the real resolver.
        platform::setResolver([](const std::string&) { return std::optional(hostInfo("h.example", "10.0.0.1")); });
    }

    // The files read, in order, leaving out any system-wide file of this machine.
    static std::vector<std::string> filesRead(const std::string& output)
    {
        // A name runs from this prefix to the next "\n\r". If the last line has no such end, the
        // name takes the rest of the output, and the next search starts at npos and stops the
        // loop.
        const std::string prefix = "  Configuring from: ";
        std::vector<std::string> files;
        for (std::size_t at = 0; (at = output.find(prefix, at)) != std::string::npos;) {
            const std::size_t end = output.find("\n\r", at);
            std::string name = output.substr(at + prefix.size(), end - at - prefix.size());
            if (!name.starts_with("/etc/")) files.push_back(name);
            at = end;
        }
        return files;
    }

    static int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quillmere");
        // argv points into the strings of args, so args must not change from here on. The closing
        // null is not counted: run({extra}) passes an argc of 2.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return readSettings(static_cast<int>(args.size()), argv.data());
    }

    TempDir etc, home, cwd;
    FakeTerminal term;
};

const char* const kSearchNames[] = {".quillmererc", "quillmere.cfg", "quillmer.cfg"};

TEST_F(ReadSettingsTest, ReadsEtcThenHomeThenTheWorkingDirectoryThenTheCommandLine)
{
    // Each file in etc and home sets user to its own name, so the final user tells which was read
    // last. The files in cwd set only sleep, which leaves home's user standing and lets extra.cfg
    // replace their 2 with 9.
    for (const char* n : kSearchNames) {
        etc.write(n, "user etc@" + std::string(n) + "\n");
        home.write(n, "user home@" + std::string(n) + "\n");
        cwd.write(n, "sleep 2\n");
    }
    const std::string extra = home.write("extra.cfg", "sleep 9\n");
    ScopedEnv e("ETC", etc.path()), h("HOME", home.path());
    ScopedWorkingDir w(cwd.path());

    EXPECT_EQ(run({extra}), 1);

    std::vector<std::string> expected;
    for (const TempDir* d : {&etc, &home})
        for (const char* n : kSearchNames) expected.push_back(d->file(n));
    // Files of the working directory are reported by bare name, without a path.
    for (const char* n : kSearchNames) expected.push_back(n);
    expected.push_back(extra);
    EXPECT_EQ(filesRead(term.output), expected);
    EXPECT_TRUE(term.output.ends_with("\n\r\n\r")) << "an empty line closes the configuration";
    EXPECT_EQ(settings.user, "home@quillmer.cfg");
    EXPECT_EQ(settings.sleep, 9);
}

TEST_F(ReadSettingsTest, TheSameDirectoryInEtcAndHomeIsReadTwiceAndTheCommandLineComesLast)
{
    const std::string cfg = home.write("quillmere.cfg", "sleep 3\n");
    ScopedEnv e("ETC", home.path()), h("HOME", home.path());
    ScopedWorkingDir w(cwd.path());

    // last.cfg is not one of kSearchNames, so it is read only because the command line names it.
    const std::string override = cwd.write("last.cfg", "sleep 8\n");
    EXPECT_EQ(run({cfg, override}), 1);
    EXPECT_EQ(filesRead(term.output), (std::vector<std::string>{cfg, cfg, cfg, override}));
    EXPECT_EQ(settings.sleep, 8);
}

TEST_F(ReadSettingsTest, AMissingCommandLineFileMakesTheRunInteractive)
{
    home.write("quillmere.cfg", "interactive false\n");
    ScopedEnv e("ETC", std::nullopt), h("HOME", home.path());
    ScopedWorkingDir w(cwd.path());

    // The baseline: home's file alone makes the run non-interactive. The second run reads the same
    // file, so its nonzero result comes from the missing one.
    EXPECT_EQ(run({}), 0);
    term.take();
    const std::string missing = cwd.file("absent.cfg");
    EXPECT_NE(run({missing}), 0);
    EXPECT_NE(term.output.find("Unable to open environment file: " + missing + "\n\r"), std::string::npos);
}

TEST_F(ReadSettingsTest, WithoutAnyFileEveryDefaultApplies)
{
    ScopedEnv e("ETC", std::nullopt), h("HOME", std::nullopt);
    ScopedWorkingDir w(cwd.path());
    // Values other than the defaults, so that the checks below fail unless readSettings resets
    // them.
    settings.sleep = 1;
    settings.restrictdepth = 4;

    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(settings.user, platform::loginName() + "@h.example (10.0.0.1)");
    EXPECT_EQ(settings.sleep, 5);
    EXPECT_EQ(settings.restrictdepth, 1);
    EXPECT_EQ(settings.localpath, "/");
    EXPECT_EQ(settings.localpathlength, 1);
    EXPECT_EQ(settings.spoof, kProgramId);
}

TEST_F(ReadSettingsTest, ALongHomeDirectoryIsSearchedUnderItsFullName)
{
    // Each round adds 41 characters, so the loop stops after eight at 328, while each single
    // directory name stays at 40.
    std::string deep;
    while (deep.size() < 300) deep += "/" + std::string(40, 'd');
    const std::string cfg = home.write(deep.substr(1) + "/quillmere.cfg", "sleep 4\n");
    ScopedEnv e("ETC", std::nullopt), h("HOME", home.path() + deep);
    ScopedWorkingDir w(cwd.path());

    run({});
    EXPECT_EQ(filesRead(term.output), std::vector<std::string>{cfg});
    EXPECT_EQ(settings.sleep, 4);
}

}  // namespace
