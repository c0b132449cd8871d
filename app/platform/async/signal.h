// Typed notifications on the main loop: a Signal with RAII subscriptions, and a
// LatestValue that hands its current value to every new subscriber at once.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <utility>

namespace tavirel {

// Ends its subscription when destroyed or reset.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

template <typename... Args>
class Signal {
 public:
  using Handler = std::function<void(const Args&...)>;

  // A listener may subscribe or unsubscribe others, or itself, while being notified.
  [[nodiscard]] Subscription subscribe(Handler handler) {
    auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
    slots_->push_back(slot);
    std::weak_ptr<std::list<std::shared_ptr<Slot>>> weakSlots = slots_;
    return Subscription([weakSlots, slot] {
      slot->live = false;
      if (auto slots = weakSlots.lock()) slots->remove(slot);
    });
  }

  void emit(const Args&... args) const {
    auto snapshot = *slots_;
    for (const auto& slot : snapshot) {
      if (slot->live) slot->handler(args...);
    }
  }

  std::size_t listenerCount() const { return slots_->size(); }

 private:
  struct Slot {
    Handler handler;
    bool live;
  };
  std::shared_ptr<std::list<std::shared_ptr<Slot>>> slots_ =
      std::make_shared<std::list<std::shared_ptr<Slot>>>();
};

// A value whose changes are published; a new subscriber receives the current value at once.
template <typename T>
class LatestValue {
 public:
  explicit LatestValue(T initial = T{}) : value_(std::move(initial)) {}
  const T& get() const { return value_; }
  void set(T value) {
    value_ = std::move(value);
    changed_.emit(value_);
  }
  [[nodiscard]] Subscription subscribe(typename Signal<T>::Handler handler) {
    handler(value_);
    return changed_.subscribe(std::move(handler));
  }

 private:
  T value_;
  Signal<T> changed_;
};

}  // namespace tavirel
