// The sleep timer: stops playback after a chosen number of minutes and ticks once a second
// so the countdown on screen moves. Process-local; it does not survive a restart.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/platform/async/clock.h"

namespace tavirel {

// "mm:ss", or "hh:mm:ss" from one hour on; a part second counts as a whole one.
std::string sleepCountdownText(Duration remaining);

class SleepTimer {
 public:
  // `expired` runs once when the time is up (the timer is then inactive); `tick` every second
  // while it runs.
  SleepTimer(Clock& clock, std::function<void()> expired, std::function<void()> tick)
      : clock_(clock), expired_(std::move(expired)), tick_(std::move(tick)) {}

  // Starts afresh with `minutes`; 0 or less only cancels.
  void start(int minutes);
  void cancel();
  bool active() const { return until_.has_value(); }
  // Time left, never negative; none while inactive.
  std::optional<Duration> remaining() const;
  // The countdown; "00:00" while inactive.
  std::string countdown() const { return sleepCountdownText(remaining().value_or(Duration{})); }

 private:
  Clock& clock_;
  std::function<void()> expired_;
  std::function<void()> tick_;
  std::optional<MonoTime> until_;
  Timer timer_;
  Timer ticker_;
};

}  // namespace tavirel
