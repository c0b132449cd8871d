// A clock whose time moves only when a test says so; timers fire in due order during advance().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "app/platform/async/clock.h"

namespace tavirel::testing {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(WallTime start = WallTime(std::chrono::seconds(1798761600)));
  // Timers that outlive the clock (held by work still finishing after a test) become inert.
  ~VirtualClock() override;

  WallTime now() const override { return wall_; }
  MonoTime monotonic() const override { return mono_; }
  Timer oneShot(Duration after, std::function<void()> fire) override;
  Timer periodic(Duration every, std::function<void()> tick) override;

  // Moves time forward by `d`, firing every timer that falls due on the way, in order.
  void advance(Duration d);
  // Sets the wall time without moving monotonic time or firing anything (a clock change).
  void setWallTime(WallTime t) { wall_ = t; }
  // Timers that are still scheduled.
  std::size_t pendingTimers() const;

 private:
  struct Entry {
    std::weak_ptr<TimerState> state;
    std::shared_ptr<std::function<void()>> callback;
    Duration period;  // zero for one-shot
  };
  Timer schedule(Duration after, std::function<void()> callback, Duration period);

  WallTime wall_;
  MonoTime mono_{};
  std::uint64_t sequence_ = 0;
  std::map<std::pair<MonoTime, std::uint64_t>, Entry> queue_;
};

}  // namespace tavirel::testing
