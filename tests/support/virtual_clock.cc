/*
 * Keeps timers in a map sorted by due time, then by creation number, and runs their callbacks
 * inside advance(). The queue refers to timer state weakly, so entries whose state is gone or
 * inactive are skipped.
 */
#include "tests/support/virtual_clock.h"

namespace tavirel::testing {

VirtualClock::VirtualClock(WallTime start) : wall_(start) {}

VirtualClock::~VirtualClock() {
  for (auto& [key, entry] : queue_) {
    if (auto state = entry.state.lock()) {
      state->active = false;
      state->release = nullptr;
    }
  }
}

Timer VirtualClock::schedule(Duration after, std::function<void()> callback, Duration period) {
  auto state = std::make_shared<TimerState>();
  // A negative delay counts as zero, and the sequence number keeps timers due together in creation
  // order.
  auto key = std::make_pair(mono_ + std::max(after, Duration::zero()), sequence_++);
  queue_.emplace(
      key, Entry{state, std::make_shared<std::function<void()>>(std::move(callback)), period});
  state->release = [this, key] { queue_.erase(key); };
  return Timer(std::move(state));
}

Timer VirtualClock::oneShot(Duration after, std::function<void()> fire) {
  return schedule(after, std::move(fire), Duration::zero());
}

Timer VirtualClock::periodic(Duration every, std::function<void()> tick) {
  return schedule(every, std::move(tick), every);
}

void VirtualClock::advance(Duration d) {
  const MonoTime target = mono_ + d;
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    // Taken out before the callback runs, so the callback may schedule or cancel timers freely.
    auto node = queue_.extract(queue_.begin());
    Entry entry = std::move(node.mapped());
    wall_ += node.key().first - mono_;
    mono_ = node.key().first;
    auto state = entry.state.lock();
    if (!state || !state->active) continue;
    if (entry.period > Duration::zero()) {
      auto key = std::make_pair(mono_ + entry.period, sequence_++);
      // Points cancelling at the next firing, so a callback can stop its own periodic timer.
      state->release = [this, key] { queue_.erase(key); };
      queue_.emplace(key, entry);
    } else {
      state->active = false;
      state->release = nullptr;
    }
    auto callback = entry.callback;
    (*callback)();
  }
  // Covers the rest: advance(10s) with a 3s period fires at 3, 6 and 9, then ends at 10.
  wall_ += target - mono_;
  mono_ = target;
}

std::size_t VirtualClock::pendingTimers() const {
  std::size_t n = 0;
  for (const auto& [key, entry] : queue_) {
    auto state = entry.state.lock();
    if (state && state->active) ++n;
  }
  return n;
}

}  // namespace tavirel::testing
