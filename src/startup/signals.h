#pragma once
// The signals that end a run: interrupt (SIGINT), quit (SIGQUIT, the
// keyboard's other signal, taken in place of a console break, which this
// platform lacks), trap (SIGTRAP) and termination (SIGTERM).

using SignalAction = void (*)(int);

// Sets action as the disposition of SIGINT, SIGQUIT, SIGTRAP and SIGTERM,
// in this order (SIG_DFL restores the default). A signal that arrives while
// action runs is not held back: once action has restored the defaults, it
// ends the process by its default action. Returns 0.
int installSignalHandlers(SignalAction action);

// Ends the process with status once seconds have passed, whatever it is
// doing then: for a handler whose last writes may never be taken (output
// stopped with Ctrl-S, a pipe that nobody reads). Async-signal-safe.
void endWithin(unsigned seconds, int status);
