// Template parts of task.h that need the complete Task type.
#pragma once

namespace tavirel::async {

namespace detail {
template <typename T>
struct Collector {
  // monostate stands in for void, which optional cannot hold.
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
Task<void> collect(Task<T> task, Collector<T>* out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  // Set last, after a failure too: it ends the loop in runUntilComplete, which then reads the
  // other fields.
  out->done = true;
}
}  // namespace detail

template <typename T>
T runUntilComplete(Task<T> task) {
  detail::Collector<T> result;
  // collect writes into this stack frame, which stays valid because the loop below ends only once
  // done is set.
  spawn(detail::collect(std::move(task), &result));
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  if (result.error) std::rethrow_exception(result.error);
  if constexpr (!std::is_void_v<T>) return std::move(*result.value);
}

}  // namespace tavirel::async
