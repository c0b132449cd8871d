/*
 * Runs timers on GLib's main loop and reads its clocks. A Timer handle and its GLib source share a
 * TimerState: the handle owns it, while the source holds only a weak reference. Cancelling removes
 * the source, and a one-shot that fires marks the state inactive itself.
 */
#include "app/platform/async/clock.h"

#include <glib.h>

namespace tavirel {

void Timer::cancel() {
  if (!state_ || !state_->active) return;
  // Cleared before release runs, so a second cancel does nothing.
  state_->active = false;
  if (auto release = std::move(state_->release)) release();
}

WallTime GLibClock::now() const {
  return WallTime(Duration(g_get_real_time()));
}

MonoTime GLibClock::monotonic() const {
  return MonoTime(Duration(g_get_monotonic_time()));
}

namespace {
struct GLibTimer {
  std::weak_ptr<TimerState> state;
  std::function<void()> callback;
  bool repeat;
};

// Rounds up so that a timer does not fire early: 1500 microseconds become 2 ms. Zero and negative
// durations give 0.
guint toMilliseconds(Duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0 : static_cast<guint>(ms);
}

gboolean fireTimer(gpointer data) {
  auto* timer = static_cast<GLibTimer*>(data);
  auto state = timer->state.lock();
  if (!state || !state->active) return G_SOURCE_REMOVE;
  if (!timer->repeat) {
    // The source ends with this call; the handle must not try to remove it again.
    state->active = false;
    state->release = nullptr;
  }
  // The callback may cancel or destroy its own timer, so it runs from a copy.
  const bool repeat = timer->repeat;
  auto callback = timer->callback;
  callback();
  return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

Timer startGLibTimer(Duration interval, std::function<void()> callback, bool repeat) {
  auto state = std::make_shared<TimerState>();
  auto* timer = new GLibTimer{state, std::move(callback), repeat};
  // GLib calls the deleter whenever the source goes away, by cancel or after a one-shot, so
  // `timer` is freed in one place.
  guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, toMilliseconds(interval), fireTimer, timer,
                                [](gpointer p) { delete static_cast<GLibTimer*>(p); });
  state->release = [id] { g_source_remove(id); };
  return Timer(std::move(state));
}
}  // namespace

Timer GLibClock::oneShot(Duration after, std::function<void()> fire) {
  return startGLibTimer(after, std::move(fire), false);
}

Timer GLibClock::periodic(Duration every, std::function<void()> tick) {
  return startGLibTimer(every, std::move(tick), true);
}

}  // namespace tavirel
