#pragma once
// The signals that end a run through shutdown: interrupt, trap, termination.

using SignalAction = void (*)(int);

// Sets action as the disposition of SIGINT, SIGTRAP and SIGTERM, in this
// order (SIG_DFL restores the default). Returns 0.
int installSignalHandlers(SignalAction action);
