// Template part of wait.h.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "app/platform/async/completion.h"

namespace tavirel::async {

namespace detail {
// Held jointly by the waiter, the work and the timer callback, so work that outlasts the limit
// still has a valid place to write.
template <typename T>
struct TimedOutcome {
  Completion done;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  Timer timer;
};

template <typename T>
Task<void> runTimed(Task<T> work, std::shared_ptr<TimedOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      outcome->value.emplace();
    } else {
      outcome->value.emplace(co_await std::move(work));
    }
    // Only once the value is stored, because the waiter moves it out without a check.
    outcome->done.succeed();
  } catch (...) {
    outcome->done.fail(std::current_exception());
  }
  outcome->timer.cancel();
}
}  // namespace detail

template <typename T>
Task<T> withTimeout(Clock& clock, Duration limit, Task<T> work, std::string message) {
  auto outcome = std::make_shared<detail::TimedOutcome<T>>();
  // Armed before the work starts, so that work finishing inside spawn() finds a timer to cancel.
  outcome->timer =
      clock.oneShot(limit, [outcome, message] { outcome->done.fail(TimeoutError(message)); });
  spawn(detail::runTimed(std::move(work), outcome));
  co_await outcome->done;
  if constexpr (!std::is_void_v<T>) {
    co_return std::move(*outcome->value);
  }
}

}  // namespace tavirel::async
