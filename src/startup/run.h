#pragma once
// The run sequence from the command line to the exit status.

// The status of a run that went to its end but could not write a copy, a
// map or a log: EX_IOERR, which no signal number takes.
inline constexpr int kExitFilesUnwritten = 74;

// Returns the exit status: 0 after a normal run, kExitFilesUnwritten after
// one in which a file could not be written, -1 (255 to the shell) when the
// run could not start or was a usage request.
int runProgram(int argc, char** argv);
