// Coroutines on the GLib main loop: a lazy Task<T>, fire-and-forget spawn(), and the awaiter
// for GIO asynchronous operation pairs.
//
// A Task starts when it is awaited (or spawned) and resumes its awaiter when it completes;
// exceptions thrown inside it are rethrown at the co_await. Everything runs on the one main
// loop, so no task needs a lock.
#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavirel::async {

template <typename T = void>
class Task;

namespace detail {

// Resumes whoever awaited the task when it finishes (symmetric transfer, no stack growth).
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
    auto next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(handle_); }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    handle_.promise().continuation = awaiter;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

 private:
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts `task` now and lets it run to completion on its own. A failure that escapes it is
// handed to `onError` (by default printed on the debug console), never lost silently.
void spawn(Task<void> task, std::function<void(std::exception_ptr)> onError = {});

// Text of an exception for diagnostic lines.
std::string describe(std::exception_ptr error);

// Awaits one GIO asynchronous operation. `start` is called with the callback and user data to
// pass to the *_async function; the co_await yields the GAsyncResult (owned reference) for
// the matching *_finish function:
//   GAsyncResult* r = co_await gio([&](auto cb, auto data) { g_foo_async(..., cb, data); });
class AsyncResult {
 public:
  AsyncResult() = default;
  explicit AsyncResult(GAsyncResult* r) : result_(r) {}
  AsyncResult(AsyncResult&& o) noexcept : result_(std::exchange(o.result_, nullptr)) {}
  AsyncResult& operator=(AsyncResult&& o) noexcept {
    std::swap(result_, o.result_);
    return *this;
  }
  ~AsyncResult() {
    if (result_) g_object_unref(result_);
  }
  GAsyncResult* get() const { return result_; }
  operator GAsyncResult*() const { return result_; }

 private:
  GAsyncResult* result_ = nullptr;
};

class GioAwaiter {
 public:
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;
  explicit GioAwaiter(Start start) : start_(std::move(start)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    start_(&GioAwaiter::done, this);
  }
  AsyncResult await_resume() { return std::move(result_); }

 private:
  static void done(GObject*, GAsyncResult* result, gpointer self) {
    auto* me = static_cast<GioAwaiter*>(self);
    me->result_ = AsyncResult(G_ASYNC_RESULT(g_object_ref(result)));
    me->handle_.resume();
  }
  Start start_;
  std::coroutine_handle<> handle_;
  AsyncResult result_;
};

inline GioAwaiter gio(GioAwaiter::Start start) {
  return GioAwaiter(std::move(start));
}

// Waits on the main loop without a Clock; for platform code below the Clock only.
class GLibTimeoutAwaiter {
 public:
  explicit GLibTimeoutAwaiter(guint milliseconds) : ms_(milliseconds) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    g_timeout_add(ms_, &GLibTimeoutAwaiter::fire, this);
  }
  void await_resume() const noexcept {}

 private:
  static gboolean fire(gpointer self) {
    static_cast<GLibTimeoutAwaiter*>(self)->handle_.resume();
    return G_SOURCE_REMOVE;
  }
  guint ms_;
  std::coroutine_handle<> handle_;
};

inline GLibTimeoutAwaiter glibTimeout(guint milliseconds) {
  return GLibTimeoutAwaiter(milliseconds);
}

// Runs the default main context until `task` completes and returns its result; for tests,
// benchmarks and tools, never inside the running application.
template <typename T>
T runUntilComplete(Task<T> task);

}  // namespace tavirel::async

#include "app/platform/async/task_impl.h"
