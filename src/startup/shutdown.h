#pragma once
// The one orderly way to end a run early: closes the report files, restores
// the terminal and ends the process with status (a signal number, or -1,
// which the shell sees as 255).

[[noreturn]] void shutdown(int status);
