// All time goes through a Clock: wall time, monotonic time, timers and awaitable delays.
// Production runs on GLib's main loop; tests use a virtual clock that jumps instantly.
#pragma once

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include "app/platform/async/task.h"

namespace tavirel {

using Duration = std::chrono::microseconds;
using WallTime = std::chrono::time_point<std::chrono::system_clock, Duration>;
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// Shared between a Timer handle and the clock that runs it.
struct TimerState {
  bool active = true;
  std::function<void()> release;  // frees the clock's side; run once on cancel
};

// Handle of a running timer. Destroying or cancelling it stops the timer; a one-shot timer
// is no longer active once it has fired.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel();
  bool active() const { return state_ && state_->active; }

 private:
  std::shared_ptr<TimerState> state_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonoTime monotonic() const = 0;
  // Calls `fire` once after `after`. The callback may cancel or replace its own Timer.
  [[nodiscard]] virtual Timer oneShot(Duration after, std::function<void()> fire) = 0;
  // Calls `tick` every `every` until cancelled.
  [[nodiscard]] virtual Timer periodic(Duration every, std::function<void()> tick) = 0;

  // co_await clock.delay(d): resumes after `d`. Destroying the waiting task cancels the wait.
  class DelayAwaiter {
   public:
    DelayAwaiter(Clock& clock, Duration d) : clock_(clock), duration_(d) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      timer_ = clock_.oneShot(duration_, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}

   private:
    Clock& clock_;
    Duration duration_;
    Timer timer_;
  };
  async::Task<void> delay(Duration d) { co_await DelayAwaiter(*this, d); }
};

// The production clock on the GLib main loop.
class GLibClock : public Clock {
 public:
  WallTime now() const override;
  MonoTime monotonic() const override;
  Timer oneShot(Duration after, std::function<void()> fire) override;
  Timer periodic(Duration every, std::function<void()> tick) override;
};

}  // namespace tavirel
