#pragma once
// The keyboard while the crawl runs: a poll that never blocks, the dropping of
// keys typed ahead, a hold point for long listings, and the single-key
// commands (help, add, list rules, sleep, view queues, quit, pause).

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
// Handles at most one waiting key command.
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
