/*
 * Gets the zone's standard-time offset through the C library.
 */
#include "platform/timezone.h"

#include <time.h>

namespace platform {

long timezoneSecondsWest()
{
    ::tzset();
    // Holds no zone until tzset has run.
    return ::timezone;
}

}  // namespace platform
