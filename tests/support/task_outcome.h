// A task run to its end on the main loop while the test goes on: whether it has ended, what
// it gave and how it failed.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/platform/async/task.h"
#include "tests/support/failure_kind.h"

namespace tavirel::testing {

struct TaskEnd {
  bool done = false;
  std::exception_ptr error;

  template <typename E>
  bool failedWith() const {
    return isA<E>(error);
  }
  // The failure as the program would describe it.
  std::string text() const { return async::describe(error); }
};

template <typename T>
struct TaskOutcome : TaskEnd {
  std::optional<T> value;
};

template <>
struct TaskOutcome<void> : TaskEnd {};

template <typename T>
async::Task<void> recordOutcome(async::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome->value = co_await std::move(task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

// Starts `task`; the outcome fills in as it runs.
template <typename T>
std::shared_ptr<TaskOutcome<T>> startTask(async::Task<T> task) {
  auto outcome = std::make_shared<TaskOutcome<T>>();
  async::spawn(recordOutcome(std::move(task), outcome));
  return outcome;
}

}  // namespace tavirel::testing
