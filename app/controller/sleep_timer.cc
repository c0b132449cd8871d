/*
 * Ties a one-shot timer and a one-second ticker to a single monotonic deadline. The time left is
 * worked out from that deadline when asked for, so a late tick does not make the countdown drift.
 */
#include "app/controller/sleep_timer.h"

#include <algorithm>

namespace tavirel {

using namespace std::chrono_literals;

namespace {
std::string twoDigits(std::int64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}
}  // namespace

std::string sleepCountdownText(Duration remaining) {
  // Rounds up: 59.2 s left shows as "01:00", and "00:00" means no time is left.
  const auto seconds =
      std::chrono::ceil<std::chrono::seconds>(std::max(remaining, Duration{})).count();
  const auto hours = seconds / 3600;
  std::string text = twoDigits((seconds % 3600) / 60) + ":" + twoDigits(seconds % 60);
  return hours >= 1 ? twoDigits(hours) + ":" + text : text;
}

void SleepTimer::start(int minutes) {
  cancel();
  if (minutes <= 0) return;
  const Duration length = std::chrono::minutes(minutes);
  until_ = clock_.monotonic() + length;
  timer_ = clock_.oneShot(length, [this] {
    // Cancel first, so the callback finds the timer inactive and a start() made inside it is not
    // undone.
    cancel();
    expired_();
  });
  ticker_ = clock_.periodic(1s, [this] { tick_(); });
}

void SleepTimer::cancel() {
  timer_.cancel();
  ticker_.cancel();
  until_.reset();
}

std::optional<Duration> SleepTimer::remaining() const {
  if (!until_) return std::nullopt;
  return std::max(Duration::zero(), *until_ - clock_.monotonic());
}

}  // namespace tavirel
