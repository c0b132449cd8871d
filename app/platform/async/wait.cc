/*
 * Races work against a timer: the first to end resumes the waiting coroutine, and work ending
 * later finds resumed set and changes nothing for the caller.
 */
#include "app/platform/async/wait.h"

#include <memory>

namespace tavirel::async {

namespace {
struct Race {
  std::coroutine_handle<> waiter;
  bool finished = false;
  bool resumed = false;
  Timer timer;

  void resumeWaiter() {
    // Without a waiter the work ended inside spawn(); await_ready then sees finished, so no timer
    // is armed.
    if (resumed || !waiter) return;
    resumed = true;
    timer.cancel();
    waiter.resume();
  }
};

Task<void> runAndReport(Task<void> work, std::shared_ptr<Race> race) {
  try {
    co_await std::move(work);
  } catch (...) {
  }
  // Set before resuming, since waitAtMost returns this flag as soon as it runs on.
  race->finished = true;
  race->resumeWaiter();
}

struct RaceAwaiter {
  std::shared_ptr<Race> race;
  Clock& clock;
  Duration limit;
  bool await_ready() const noexcept { return race->finished; }
  void await_suspend(std::coroutine_handle<> h) {
    race->waiter = h;
    race->timer = clock.oneShot(limit, [r = race] { r->resumeWaiter(); });
  }
  void await_resume() const noexcept {}
};
}  // namespace

Task<bool> waitAtMost(Clock& clock, Duration limit, Task<void> work) {
  auto race = std::make_shared<Race>();
  spawn(runAndReport(std::move(work), race));
  // A named awaiter: GCC 12 destroys a braced temporary in a co_await twice.
  RaceAwaiter awaiter{race, clock, limit};
  co_await awaiter;
  co_return race->finished;
}

}  // namespace tavirel::async
