#include "startup/signals.h"

#include <csignal>
#include <initializer_list>

int installSignalHandlers(SignalAction action)
{
    for (int sig : {SIGINT, SIGTRAP, SIGTERM}) std::signal(sig, action);
    return 0;
}
