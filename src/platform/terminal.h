#pragma once
// The terminal: output to standard output, the few control sequences the
// status display uses (taken from the terminfo description of TERM), the
// crawl and input modes, the count of waiting keys and the reading of keys,
// words and passwords from standard input.
//
// When standard output is not a terminal no description is needed and no
// control sequence is written; when standard input is not a terminal no key
// is ever pending. The whole device is a seam: tests install a scripted one.

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// When TERM is unset, sets it to "mono", or, where this machine has no such
// description, to the first of "vt100" and "dumb" that it has, so that a run
// without TERM still finds a basic description.
void defaultTerminalType();

// Where the screen's control sequences come from.
enum class TerminalSequences {
    None,         // standard output is no terminal: no sequence is written
    Description,  // the terminfo description of TERM
    Ansi,         // TERM has no description on this machine: the ANSI ones
    Plain,        // TERM is empty or "dumb" and has no description: none
};

// Loads the terminfo description named by TERM for standard output. A type
// this machine has no description of never stops the run: the ANSI (VT100)
// sequences stand in, or none where TERM says the terminal takes none.
TerminalSequences loadTerminalDescription();

// Raw console device; each member may be replaced by a test.
struct TerminalDevice {
    std::function<void(std::string_view)> write;  // text to standard output
    std::function<void()> flush;
    std::function<int()> pending;                 // characters waiting, never blocks
    std::function<int()> readChar;                // one byte (0..255), -1 at end of input
    std::function<void(bool lineInput, bool echo)> setMode;
    std::function<void()> discardInput;           // drop what the terminal has buffered
    // Whether a key may still arrive. Unset: only while input is pending (a
    // scripted device that has run out of input never gets more).
    std::function<bool()> keysPossible;
    bool controlSequences = false;                // may write escape sequences
    std::string clearSequence;                    // clear screen and home
    std::string clearEolSequence;                 // clear to end of line
};

// The device in use (the real terminal unless a test installed another).
TerminalDevice& terminal();
// Installs a device; returns the previous one.
TerminalDevice installTerminal(TerminalDevice dev);
// The device for the real standard input and output.
TerminalDevice realTerminal();

// Saves the terminal's modes for restoreTerminal; call before changing them.
void saveTerminal();
// Async-signal-safe: a handler that ends the process may call it.
void restoreTerminal();
// Writes text straight to standard output with async-signal-safe calls only,
// past any device a test installed: for a handler that ends the process.
// The whole lines that plain output still holds go first.
void termWriteAtSignal(std::string_view text);

// Writes a message to standard error and flushes it. Its lines end in
// "\n\r" for a terminal; in a file or a pipe (a cron log) in "\n" alone.
void writeError(std::string_view text);

// Convenience wrappers over terminal().
void termWrite(std::string_view text);
// Brings the screen up to date. Plain output (to a file or a pipe) keeps
// its lines for a whole block: termFlushAll writes those too.
void termFlush();
// Everything standard output holds, written out: before standard input is
// read or a key is waited for, before another program writes to the same
// output, at the end of the run.
void termFlushAll();
// Whether plain output holds lines not yet written.
bool termHoldsOutput();
void termClearScreen();
void termClearToEol();
bool termControlSequences();
int termPending();
int termReadChar();
void termSetMode(bool lineInput, bool echo);
void termDiscardInput();
// False when no key can ever arrive: standard input is no terminal, has
// ended or was hung up. Waits for a key must not start then.
bool termKeysPossible();

// Reads one whitespace-delimited word. Returns false when input ended before
// a word began (the target is then left unchanged by callers).
bool termReadWord(std::string& word);
// Reads one line with echo off, blanks included; an empty line is an empty
// password. Returns false at end of input. Leaves echo off.
bool termReadPassword(std::string& password);

}  // namespace platform
