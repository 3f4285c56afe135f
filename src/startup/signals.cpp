#include "startup/signals.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "platform/ending.h"

namespace {
volatile std::sig_atomic_t endStatus = 0;
}  // namespace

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

void endWithin(unsigned seconds, int status)
{
    endStatus = status;
    struct sigaction disposition {};
    disposition.sa_handler = [](int) { platform::endProcessNow(endStatus); };
    sigemptyset(&disposition.sa_mask);
    ::sigaction(SIGALRM, &disposition, nullptr);
    ::alarm(seconds);
}
