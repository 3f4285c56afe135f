#pragma once
// The one orderly way to end a run early: closes the report files, restores
// the terminal and ends the process with status (a signal number, or -1,
// which the shell sees as 255).

[[noreturn]] void shutdown(int status);

// shutdown as the handler of the signals that end a run: the same closing
// line in both maps, the terminal restored and the signal number as exit
// status, done with async-signal-safe calls only, so that it is sound
// wherever the signal finds the program (inside a stream write, a name
// lookup or the shell of a command). The server and mailto logs keep no
// buffer, and the lines the maps and plain output hold are written first,
// so no line written before the signal is lost.
[[noreturn]] void shutdownOnSignal(int signal);
