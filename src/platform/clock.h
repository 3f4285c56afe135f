#pragma once
// Time as the program needs it. sleepOneSecond is redirectable so that tests
// of waits (the politeness pause, a message box) do not really wait.

#include <ctime>
#include <functional>

namespace platform {

std::time_t now();
// Milliseconds on a clock that only goes forward (not the time of day): for
// time-outs and deadlines, which a changed system clock must not stretch.
long monotonicMilliseconds();
void sleepOneSecond();
// Waits the given number of microseconds.
void waitMicroseconds(long usec);

// Test seam: replaces the one-second sleep; returns the previous one.
using SleepFn = std::function<void()>;
SleepFn setSleepOneSecond(SleepFn fn);

}  // namespace platform
