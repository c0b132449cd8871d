/*
 * Tests timers and awaited delays on two clocks. VirtualClock stands still until advance moves it
 * and runs what falls due, so its results are exact; GLibClock runs on the real main loop, so its
 * tick count has only a lower bound.
 */
#include "app/platform/async/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using testing::VirtualClock;

TEST(VirtualClockTest, TimersFireInDueOrderAndMoveTimeToTheirDueMoment) {
  VirtualClock clock;
  const auto start = clock.monotonic();
  std::vector<std::pair<int, Duration>> fired;
  auto record = [&](int id) { fired.emplace_back(id, clock.monotonic() - start); };
  auto a = clock.oneShot(3s, [&] { record(1); });
  auto b = clock.periodic(2s, [&] { record(2); });
  auto c = clock.oneShot(2s, [&] { record(3); });
  clock.advance(5s);
  // At 2s the periodic timer goes first because it was created first. It ticks again at 4s, and
  // its tick at 6s lies beyond the advance.
  std::vector<std::pair<int, Duration>> expected = {{2, 2s}, {3, 2s}, {1, 3s}, {2, 4s}};
  EXPECT_EQ(fired, expected);
  EXPECT_FALSE(a.active());
  EXPECT_TRUE(b.active());
  EXPECT_EQ(clock.monotonic() - start, Duration(5s));
}

TEST(VirtualClockTest, CancelledAndDestroyedTimersNeverFire) {
  VirtualClock clock;
  int fired = 0;
  auto kept = clock.oneShot(1s, [&] { ++fired; });
  kept.cancel();
  {
    auto dropped = clock.periodic(1s, [&] { ++fired; });
  }
  clock.advance(10s);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(VirtualClockTest, ACallbackMayCancelItsOwnPeriodicTimer) {
  VirtualClock clock;
  int ticks = 0;
  // Declared ahead of the assignment so that the callback can name it; the first tick comes only
  // in advance, when it is set.
  Timer timer;
  timer = clock.periodic(1s, [&] {
    if (++ticks == 3) timer.cancel();
  });
  clock.advance(10s);
  EXPECT_EQ(ticks, 3);
}

async::Task<int> waitTwice(Clock& clock, std::vector<int>& steps) {
  steps.push_back(1);
  co_await clock.delay(600s);
  steps.push_back(2);
  co_await clock.delay(600s);
  steps.push_back(3);
  co_return 7;
}

TEST(VirtualClockTest, DelaysResumeExactlyWhenDue) {
  VirtualClock clock;
  std::vector<int> steps;
  int result = 0;
  // The closure is gone after this statement while the coroutine lives on, so everything it uses
  // comes in as parameters and not as captures.
  async::spawn([](Clock& c, std::vector<int>& s, int& out) -> async::Task<void> {
    out = co_await waitTwice(c, s);
  }(clock, steps, result));
  // spawn has already run the task up to its first delay.
  EXPECT_EQ(steps, std::vector<int>({1}));
  clock.advance(599s);
  EXPECT_EQ(steps, std::vector<int>({1}));
  clock.advance(1s);
  EXPECT_EQ(steps, std::vector<int>({1, 2}));
  clock.advance(600s);
  EXPECT_EQ(steps, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(result, 7);
}

TEST(GLibClockTest, OneShotAndPeriodicRunOnTheMainLoop) {
  GLibClock clock;
  int ticks = 0;
  bool fired = false;
  Timer periodic = clock.periodic(5ms, [&] { ++ticks; });
  Timer once = clock.oneShot(30ms, [&] { fired = true; });
  while (!fired) g_main_context_iteration(nullptr, TRUE);
  EXPECT_GE(ticks, 1);
  EXPECT_FALSE(once.active());
  periodic.cancel();
  const int seen = ticks;
  // Leaves time for about four more 5ms ticks, which the cancelled timer must not make.
  async::runUntilComplete(clock.delay(20ms));
  EXPECT_EQ(ticks, seen);
}

}  // namespace
}  // namespace tavirel
