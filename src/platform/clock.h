#pragma once
// Time as the program needs it. sleepOneSecond is redirectable so that tests
// of waits (the politeness pause, a message box) do not really wait.

#include <ctime>
#include <functional>

namespace platform {

std::time_t now();
void sleepOneSecond();
// Waits the given number of microseconds.
void waitMicroseconds(long usec);

// Test seam: replaces the one-second sleep; returns the previous one.
using SleepFn = std::function<void()>;
SleepFn setSleepOneSecond(SleepFn fn);

}  // namespace platform
