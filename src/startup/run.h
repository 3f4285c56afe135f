#pragma once
// The run sequence from the command line to the exit status.

// Returns the exit status: 0 after a normal run, -1 (255 to the shell) when
// the run could not start or was a usage request.
int runProgram(int argc, char** argv);
