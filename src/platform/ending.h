#pragma once
// How the run ends early. Code below startup/ (the keyed tables out of
// memory, a first URL without a server, a command ended by an interrupt)
// ends the run through endRun; startup installs its orderly shutdown here,
// so that the map files are closed and the terminal restored whoever ends
// the run. Until one is installed, and in tests, the process simply exits.

namespace platform {

using RunEnd = void (*)(int status);

// Installs the end of the run; returns the previous one (null: plain exit).
RunEnd setRunEnd(RunEnd end);

// Ends the run with status (a signal number, or -1). Never returns.
[[noreturn]] void endRun(int status);

// Ends the process at once with status: no stream is flushed and nothing
// registered to run at exit runs. Safe inside a signal handler.
[[noreturn]] void endProcessNow(int status);

}  // namespace platform
