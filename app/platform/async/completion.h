// A one-shot outcome that one coroutine awaits while another party settles it later, e.g. an
// engine event that finishes an operation started earlier.
//
// Settling never runs the waiter inline: it is resumed from an idle callback on the main
// context, so whoever settles (an event handler in the middle of its work) is never re-entered.
// A waiter whose coroutine is destroyed before that idle runs is simply forgotten.
#pragma once

#include <glib.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

#include "app/platform/base/errors.h"

namespace tavirel::async {

namespace detail {
struct CompletionState {
  bool settled = false;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;
};
}  // namespace detail

class Completion {
 public:
  Completion() : state_(std::make_shared<State>()) {}

  bool settled() const { return state_->settled; }

  // Later calls after the first settle are ignored.
  void succeed() { settle(nullptr); }
  void fail(std::exception_ptr error) { settle(std::move(error)); }
  template <typename E>
  void fail(E error) {
    settle(std::make_exception_ptr(std::move(error)));
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<detail::CompletionState> state);
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter();
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const;

   private:
    std::shared_ptr<detail::CompletionState> state_;
  };

  // Only one coroutine may wait at a time.
  Awaiter operator co_await() const { return Awaiter(state_); }

 private:
  using State = detail::CompletionState;
  void settle(std::exception_ptr error);
  std::shared_ptr<State> state_;
};

inline Completion::Awaiter::Awaiter(std::shared_ptr<detail::CompletionState> state)
    : state_(std::move(state)) {}

inline Completion::Awaiter::~Awaiter() {
  // The waiting coroutine is being destroyed while suspended: nothing may resume it.
  if (state_->waiter) state_->waiter = {};
}

inline bool Completion::Awaiter::await_ready() const noexcept {
  return state_->settled;
}

inline void Completion::Awaiter::await_suspend(std::coroutine_handle<> h) {
  if (state_->waiter) throw StateError("Completion is already awaited");
  state_->waiter = h;
}

inline void Completion::Awaiter::await_resume() const {
  if (state_->error) std::rethrow_exception(state_->error);
}

inline void Completion::settle(std::exception_ptr error) {
  if (state_->settled) return;
  state_->settled = true;
  state_->error = std::move(error);
  if (!state_->waiter) return;
  auto* hold = new std::shared_ptr<State>(state_);
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& state = *static_cast<std::shared_ptr<State>*>(data);
        if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
        return G_SOURCE_REMOVE;
      },
      hold, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

}  // namespace tavirel::async
