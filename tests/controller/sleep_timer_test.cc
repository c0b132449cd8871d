/*
 * Runs the sleep timer on a virtual clock, so minutes pass at once, and checks its countdown text,
 * ticks and single expiry.
 */
#include <gtest/gtest.h>

#include "app/controller/sleep_timer.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;

TEST(SleepTimerTest, CountdownText) {
  // Part of a second counts as a whole one, so 1ms still reads 00:01; hours appear from 60 minutes
  // and may pass 99.
  const std::pair<Duration, const char*> cases[] = {
      {Duration::zero(), "00:00"}, {-5s, "00:00"},      {1ms, "00:01"},
      {59min + 59s, "59:59"},      {60min, "01:00:00"}, {100h + 1s, "100:00:01"},
  };
  for (const auto& [remaining, text] : cases) {
    EXPECT_EQ(sleepCountdownText(remaining), text) << remaining.count();
  }
}

TEST(SleepTimerTest, TicksEverySecondAndExpiresOnce) {
  testing::VirtualClock clock;
  int expired = 0;
  int ticks = 0;
  SleepTimer timer(
      clock, [&] { ++expired; }, [&] { ++ticks; });
  timer.start(2);
  EXPECT_EQ(timer.countdown(), "02:00");
  clock.advance(30s);
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(timer.countdown(), "01:30");

  timer.start(1);  // a new choice starts afresh
  clock.advance(60s);
  EXPECT_EQ(expired, 1);
  EXPECT_FALSE(timer.active());
  EXPECT_FALSE(timer.remaining());
  const int ticksAtExpiry = ticks;
  // The replaced timer had 90 s left at the restart; had it survived, it would expire within these
  // ten minutes.
  clock.advance(10min);
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(ticks, ticksAtExpiry);

  timer.start(1);
  timer.start(0);  // cancels
  clock.advance(2min);
  EXPECT_EQ(expired, 1);
}

}  // namespace
}  // namespace tavirel
