// The playback channel: fast, frequent playback changes that must not rebuild the whole
// application (player states, play requests, the sleep countdown, recorder progress).
#pragma once

#include <functional>

#include "app/platform/async/signal.h"

namespace tavirel {

class PlaybackUiNotifier {
 public:
  [[nodiscard]] Subscription addListener(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }
  void notify() {
    if (!disposed_) changed_.emit();
  }
  void dispose() { disposed_ = true; }
  bool disposed() const { return disposed_; }

 private:
  Signal<> changed_;
  bool disposed_ = false;
};

}  // namespace tavirel
