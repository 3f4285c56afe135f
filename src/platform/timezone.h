#pragma once
// The process's time zone as the C library sets it up from TZ.

namespace platform {

// Applies the time-zone setting of the environment and returns the offset
// from UTC in seconds west (positive west of Greenwich).
long timezoneSecondsWest();

}  // namespace platform
