/*
 * Checks rounding to whole seconds and conversion between wall time and local text, with
 * ScopedTimeZone switching the zone for the length of a scope.
 */
#include "app/platform/async/local_time.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/time_zone.h"

namespace tavirel {
namespace {

using std::chrono::microseconds;

TEST(LocalTimeTest, WholeSecondsRoundDownOnBothSidesOf1970) {
  // Plain integer division would round towards zero and give 0 for -1 and -1 for -1000001.
  const std::pair<long long, long long> cases[] = {
      {0, 0}, {999999, 0}, {1000000, 1}, {-1, -1}, {-999999, -1}, {-1000000, -1}, {-1000001, -2},
  };
  for (const auto& [micros, seconds] : cases) {
    EXPECT_EQ(floorSeconds(WallTime(microseconds(micros))), seconds) << micros;
  }
  testing::ScopedTimeZone utc("UTC");
  // Second -1 plus 999999 microseconds.
  EXPECT_EQ(isoLocalTime(WallTime(microseconds(-1))), "1969-12-31T23:59:59.999999");
}

// The local zone is kept for a while, but a change of TZ is seen by the very next call.
TEST(LocalTimeTest, ConversionsFollowAChangeOfZoneAtOnce) {
  const WallTime noon{std::chrono::seconds(1740830400)};  // 2025-03-01T12:00:00Z
  testing::ScopedTimeZone utc("UTC");
  EXPECT_EQ(formatLocalTime(noon, "%H:%M"), "12:00");
  {
    testing::ScopedTimeZone shanghai("Asia/Shanghai");
    EXPECT_EQ(formatLocalTime(noon, "%H:%M"), "20:00");
    // Text without an offset is read in the current zone: 20:00 at UTC+8 is 12:00 UTC.
    EXPECT_EQ(parseIsoDateTime("2025-03-01T20:00:00"), noon);
    EXPECT_EQ(localTimeZone(), localTimeZone()) << "kept between calls";
  }
  EXPECT_EQ(formatLocalTime(noon, "%H:%M"), "12:00");
  EXPECT_EQ(parseIsoDateTime("2025-03-01T12:00:00"), noon);
}

}  // namespace
}  // namespace tavirel
