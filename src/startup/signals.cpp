#include "startup/signals.h"

#include <csignal>
#include <initializer_list>

int installSignalHandlers(SignalAction action)
{
    struct sigaction disposition {};
    disposition.sa_handler = action;
    sigemptyset(&disposition.sa_mask);
    // Without SA_NODEFER a second interrupt during the handler would wait
    // for a return that never comes, and be lost with the process.
    disposition.sa_flags = SA_NODEFER;
    for (int sig : {SIGINT, SIGQUIT, SIGTRAP, SIGTERM}) ::sigaction(sig, &disposition, nullptr);
    return 0;
}
