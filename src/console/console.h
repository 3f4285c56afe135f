#pragma once
// Opening and closing the full-screen console. Between the two the terminal
// is in crawl mode (keys one at a time, no echo) except while a prompt reads.

// Saves the terminal's modes, sets crawl mode and clears the screen.
void startConsole();
// Restores the terminal's modes and writes "\n\r". Safe to call more than once.
void endConsole();
// endConsole with async-signal-safe calls only, for a handler that ends the
// process: what the screen's stream still buffers is not written (the whole
// lines that plain output holds are).
void endConsoleAtSignal();
