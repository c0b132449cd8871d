// What the controller's parts tell the views: the main channel (catalogue, settings, messages),
// the playback channel, and the one message line. Parts report through this rather than
// through each other; after disposal nothing goes out.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/controller/playback_ui_notifier.h"
#include "app/platform/async/signal.h"

namespace tavirel {

class ControllerNotices {
 public:
  [[nodiscard]] Subscription addListener(std::function<void()> listener) {
    return listeners_.subscribe(std::move(listener));
  }
  void notify() {
    if (!disposed_) listeners_.emit();
  }
  PlaybackUiNotifier& playback() { return playback_; }
  void notifyPlayback() {
    if (!disposed_) playback_.notify();
  }

  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::string text) { message_ = std::move(text); }
  void clearMessage() { message_.reset(); }

  bool disposed() const { return disposed_; }
  void dispose() {
    disposed_ = true;
    playback_.dispose();
  }

 private:
  Signal<> listeners_;
  PlaybackUiNotifier playback_;
  std::optional<std::string> message_;
  bool disposed_ = false;
};

}  // namespace tavirel
