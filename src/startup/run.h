#pragma once
// The run sequence from the command line to the exit status.

#include <functional>

// The exit statuses of a run; one ended by a signal has the signal's number.
enum ExitStatus : int {
    kExitNormal = 0,
    // A run that could not start, was a usage request or ended in an error:
    // 255 to the shell.
    kExitFailed = -1,
    // A run that went to its end but could not write a copy, a map or a log:
    // EX_IOERR, which no signal number takes.
    kExitFilesUnwritten = 74,
    // A run that went to its end but met a broken link (an answer of 400 or
    // above): EX_UNAVAILABLE, what the server would not give. A file that
    // could not be written says more of the mirror itself, so 74 wins.
    kExitBrokenLinks = 69,
};

// Returns the exit status: kExitNormal after a normal run (or a version
// request), kExitFilesUnwritten after one in which a file could not be
// written, else kExitBrokenLinks after one that met a broken link,
// kExitFailed when the run could not start or was a usage request.
ExitStatus runProgram(int argc, char** argv);

// Runs run; whatever exception comes out of it ends the run in order
// (shutdown(-1): the maps closed, the terminal restored, status 255) after
// a line on standard error that names it ("Out of memory. System
// Aborting." or "Unexpected error: <what>. System Aborting.").
void runOrEndInOrder(const std::function<void()>& run);
