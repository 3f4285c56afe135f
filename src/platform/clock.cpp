/*
 * Reads the wall clock and blocks the caller; only the one-second wait goes through the
 * replaceable function held in sleeper().
 */
#include "platform/clock.h"

#include <sys/select.h>
#include <unistd.h>

#include <utility>

namespace platform {
namespace {
SleepFn& sleeper()
{
    static SleepFn fn = [] { ::sleep(1); };
    return fn;
}
}  // namespace

std::time_t now() { return std::time(nullptr); }

void sleepOneSecond() { sleeper()(); }

void waitMicroseconds(long usec)
{
    // No descriptors are watched, so select acts as a timer; a signal can end it early.
    struct timeval tv {0, usec};
    ::select(0, nullptr, nullptr, nullptr, &tv);
}

// An empty fn would make the next sleepOneSecond throw std::bad_function_call.
SleepFn setSleepOneSecond(SleepFn fn) { return std::exchange(sleeper(), std::move(fn)); }

}  // namespace platform
