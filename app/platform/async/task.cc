/*
 * Drives a lazy Task for callers that do not await it, through a coroutine that owns itself and
 * reports whatever the task throws.
 */
#include "app/platform/async/task.h"

#include <glib.h>

namespace tavirel::async {

namespace {
// A coroutine that owns itself: it starts at once and frees its frame when it ends.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    // Running past the end frees the frame; no handle is kept that could destroy it.
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

// Taken by value, so both live in the frame after spawn() has returned.
Detached runDetached(Task<void> task, std::function<void(std::exception_ptr)> onError) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  if (onError) {
    onError(error);
  } else {
    g_printerr("Unhandled failure in background task: %s\n", describe(error).c_str());
  }
}
}  // namespace

void spawn(Task<void> task, std::function<void(std::exception_ptr)> onError) {
  runDetached(std::move(task), std::move(onError));
}

std::string describe(std::exception_ptr error) {
  // Rethrowing a null pointer is undefined, so null is answered here.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace tavirel::async
