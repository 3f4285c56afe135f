#pragma once
// A console whose user answers as the program asks. Prompts discard keys typed
// ahead, so each answer is typed only when the prompt text ending in ": " has
// been written; a key for a waiting message box is typed during its
// one-second wait. Output is collected as FakeTerminal collects it.

#include <deque>
#include <string>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "support/fake_terminal.h"

class ScriptedConsole {
public:
    explicit ScriptedConsole(std::string typedAhead = {}, bool controlSequences = false)
        : term(std::move(typedAhead), controlSequences)
    {
        platform::TerminalDevice& dev = platform::terminal();
        dev.write = [this](std::string_view s) {
            term.output.append(s);
            if (s.size() >= 2 && s.substr(s.size() - 2) == ": " && !answers.empty()) {
                ++promptsAnswered;
                term.type(answers.front());
                answers.pop_front();
            }
        };
        // While scripted keys or answers remain, a waiting box or a prompt may still get one.
        dev.keysPossible = [this] { return term.consumed < term.input.size() || !boxKeys.empty() || !answers.empty(); };
        platform::setSleepOneSecond([this] {
            ++sleeps;
            if (!boxKeys.empty()) {
                term.type(boxKeys.substr(0, 1));
                boxKeys.erase(0, 1);
            }
        });
    }

    FakeTerminal term;
    std::deque<std::string> answers;  // typed one per prompt
    std::string boxKeys;              // typed one per wait
    int promptsAnswered = 0;
    int sleeps = 0;
};
