#pragma once
// The run sequence from the command line to the exit status.

#include <functional>

// The status of a run that went to its end but could not write a copy, a
// map or a log: EX_IOERR, which no signal number takes.
inline constexpr int kExitFilesUnwritten = 74;

// Returns the exit status: 0 after a normal run, kExitFilesUnwritten after
// one in which a file could not be written, -1 (255 to the shell) when the
// run could not start or was a usage request.
int runProgram(int argc, char** argv);

// Runs run; whatever exception comes out of it ends the run in order
// (shutdown(-1): the maps closed, the terminal restored, status 255) after
// a line on standard error that names it ("Out of memory. System
// Aborting." or "Unexpected error: <what>. System Aborting.").
void runOrEndInOrder(const std::function<void()>& run);
