#pragma once
// A scripted terminal for tests: keys and answers come from `input`, all
// output is collected in `output`. Installed for the lifetime of the object.

#include <cstddef>
#include <string>

#include "platform/terminal.h"

class FakeTerminal {
public:
    explicit FakeTerminal(std::string input = {}, bool controlSequences = false);
    ~FakeTerminal();
    FakeTerminal(const FakeTerminal&) = delete;
    FakeTerminal& operator=(const FakeTerminal&) = delete;

    // Queues more input, as if typed now.
    void type(const std::string& keys) { input += keys; }
    // Returns and clears what was written so far.
    std::string take();

    std::string input;
    std::size_t consumed = 0;
    std::string output;
    int modeChanges = 0;
    bool lineInput = false;
    bool echo = false;

private:
    platform::TerminalDevice previous_;
};
