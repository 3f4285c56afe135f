#pragma once
// A crawl set up as the run sequence leaves it: a mirror in a fresh temporary
// directory, both map files open there, and a resolver under which the test
// host names reach loopback addresses ("unresolved.test" resolves nowhere).
// takeMaps() returns what was added to each map since the last call.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "platform/process.h"
#include "report/reports.h"
#include "store/map_files.h"
#include "support/fake_terminal.h"
#include "support/scratch.h"
#include "support/state.h"

class MapFixture : public CleanState {
protected:
    struct Maps {
        std::string local;
        std::string remote;
    };

    void SetUp() override
    {
        CleanState::SetUp();
        terminal_ = std::make_unique<FakeTerminal>(keys());
        platform::setResolver([](const std::string& name) -> std::optional<platform::HostInfo> {
            if (name == "unresolved.test") return std::nullopt;
            // One loopback address per name, so that names are not unified.
            const unsigned last = 1 + static_cast<unsigned>(std::hash<std::string>{}(name) % 250);
            const std::uint32_t address = htonlLoopback(last);
            return platform::HostInfo{name, {platform::Address::v4(address)}};
        });
        settings.user = "tester@example.org (127.0.0.1)";
        settings.setLocalpath(dir_);
        settings.remotemapping = 1;
        settings.restrictdepth = 0;
        settings.restrictpath = "";
        settings.restrictedhost = "";
        openReportFiles(mapFiles());
        takeMaps();  // the headings
        terminal_->take();
    }
    void TearDown() override
    {
        CleanState::TearDown();
        terminal_.reset();
    }

    // Keys the scripted terminal holds from the start.
    virtual std::string keys() const { return {}; }

    Maps takeMaps()
    {
        reportFiles.localMap.flushedStream();
        reportFiles.remoteMap.flushedStream();
        Maps now{read(dir_ + "/locindex.html"), read(dir_ + "/mapindex.html")};
        Maps added{now.local.substr(seen_.local.size()), now.remote.substr(seen_.remote.size())};
        seen_ = now;
        return added;
    }

    FakeTerminal& term() { return *terminal_; }
    const std::string& dir() const { return dir_; }

private:
    static std::uint32_t htonlLoopback(unsigned last)
    {
        const unsigned char bytes[4] = {127, 0, 0, static_cast<unsigned char>(last)};
        std::uint32_t address = 0;
        std::memcpy(&address, bytes, sizeof address);
        return address;
    }
    static std::string read(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<FakeTerminal> terminal_;
    TempDir temp_;
    const std::string dir_ = temp_.path();
    Maps seen_;
};
