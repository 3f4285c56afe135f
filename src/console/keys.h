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
// handleKeyCommand, then the `keeprunning` flag: 0 tells the caller to stop.
int keepRunningPoll();
