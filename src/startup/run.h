#pragma once
// The run sequence from the command line to the exit status.

#include <functional>

// Returns the exit status: 0 after a normal run, -1 (255 to the shell) when
// the run could not start or was a usage request.
int runProgram(int argc, char** argv);

// Runs run; whatever exception comes out of it ends the run in order
// (shutdown(-1): the maps closed, the terminal restored, status 255) after
// a line on standard error that names it ("Out of memory. System
// Aborting." or "Unexpected error: <what>. System Aborting.").
void runOrEndInOrder(const std::function<void()>& run);
