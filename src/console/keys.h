#pragma once
// The keyboard while the crawl runs: a poll that never blocks, the dropping of
// keys typed ahead, a hold point for long listings, and the taking of one key
// command at a time. What a command key does (help, add, list rules, sleep,
// view queues, pause) is installed from above (commands/key_commands.h), so
// every layer that polls the keyboard needs nothing but this header.

#include <functional>

// The next waiting key as a signed 8-bit value (1-127 are keys), or -1 when
// no character is waiting. Never blocks.
int pollKey();
// Reads and drops characters while pollKey returns a key.
void discardKeys();
// Waits for the next key (1-127), polling once a second. Returns '\n' at
// once, as if Enter was pressed, when no key can ever arrive.
int waitForKey();
// Before each line of a long listing: a key that arrives within a short wait
// holds the listing until the next key.
void pausePoint();

// Runs the command of one key, exactly as it was typed.
using KeyCommandRunner = std::function<void(int key)>;
// Installs the runner; returns the one installed before. Quit (q, Q, x, X)
// is no runner's business: it only clears the `keeprunning` flag that
// keepRunningPoll reports, so it works whether a runner is installed or not.
// With no runner every other key is taken and dropped, and nothing is shown.
KeyCommandRunner setKeyCommandRunner(KeyCommandRunner runner);

// Handles at most one waiting key command: Quit, or the installed runner.
void handleKeyCommand();

// While one of these lives, the commands that add a URL or change the rules
// wait: inside a link dispatch (the robots.txt of a new host is fetched
// there, and its pause polls the keyboard) they would dispatch again or
// change the rules under a walk. The first such key runs at the first poll
// after the last deferral ends; every other command (help, the queue view,
// the pause interval, a pause, Quit) runs at once, as it changes nothing a
// dispatch holds.
// Forgets a key command still waiting for its deferral to end.
void forgetDeferredKeyCommand();

class KeyCommandDeferral {
public:
    KeyCommandDeferral();
    ~KeyCommandDeferral();
    KeyCommandDeferral(const KeyCommandDeferral&) = delete;
    KeyCommandDeferral& operator=(const KeyCommandDeferral&) = delete;
};
// handleKeyCommand, then the `keeprunning` flag: 0 tells the caller to stop.
int keepRunningPoll();
