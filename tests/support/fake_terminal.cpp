/*
 * Swaps in a terminal device whose callbacks work on this object's own strings and counters, and
 * puts the displaced device back at destruction, so nested instances must end in reverse order.
 */
#include "support/fake_terminal.h"

#include <utility>

FakeTerminal::FakeTerminal(std::string in, bool controlSequences) : input(std::move(in))
{
    platform::TerminalDevice d;
    d.write = [this](std::string_view s) { output.append(s); };
    d.flush = [] {};
    d.pending = [this] { return static_cast<int>(input.size() - consumed); };
    d.readChar = [this]() -> int {
        if (consumed >= input.size()) return -1;
        // Without the cast a byte such as 0xFF could come out as -1, the value for input used up.
        return static_cast<unsigned char>(input[consumed++]);
    };
    d.setMode = [this](bool line, bool e) {
        ++modeChanges;
        lineInput = line;
        echo = e;
    };
    d.discardInput = [] {};
    d.controlSequences = controlSequences;
    d.clearSequence = "<CLEAR>";
    d.clearEolSequence = "<EOL>";
    previous_ = platform::installTerminal(std::move(d));
}

FakeTerminal::~FakeTerminal() { platform::installTerminal(std::move(previous_)); }

std::string FakeTerminal::take() { return std::exchange(output, {}); }
