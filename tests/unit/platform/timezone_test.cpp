/*
 * Checks the UTC offset in seconds against the TZ set for each case.
 */
#include "platform/timezone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scratch.h"

TEST(TimeZone, OffsetIsSecondsWestOfUtcAsTheEnvironmentSetsIt)
{
    // West is positive: EST5 gives 5 * 3600 = 18000, and IST-5:30, to the east, gives -(18000 +
    // 1800) = -19800.
    const std::pair<const char*, long> cases[] = {{"UTC0", 0}, {"EST5", 18000}, {"IST-5:30", -19800}};
    for (const auto& [tz, west] : cases) {
        const ScopedEnv zone("TZ", std::string(tz));
        EXPECT_EQ(platform::timezoneSecondsWest(), west) << tz;
    }
    platform::timezoneSecondsWest();  // back to the zone the tests started with
}
