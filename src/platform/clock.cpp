/*
 * Thin wrappers over the system's clocks and waits; only the one-second sleep goes through a
 * replaceable function.
 */
#include "platform/clock.h"

#include <sys/select.h>
#include <unistd.h>

#include <ctime>
#include <utility>

namespace platform {
namespace {
void sleepSecond() { ::sleep(1); }

// What sleepOneSecond does; tests put their own in its place.
SleepFn sleeper = sleepSecond;
}  // namespace

std::time_t now() { return std::time(nullptr); }

long monotonicMilliseconds()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    // Rounded down to whole milliseconds: 2 s and 345678901 ns give 2345.
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleepOneSecond() { sleeper(); }

void waitMicroseconds(long usec)
{
    struct timeval tv {0, usec};
    ::select(0, nullptr, nullptr, nullptr, &tv);
}

// fn must not be empty: sleepOneSecond calls it unchecked.
SleepFn setSleepOneSecond(SleepFn fn) { return std::exchange(sleeper, std::move(fn)); }

}  // namespace platform
