// What the controller's parts tell the views: the main channel (catalogue, settings, messages),
// the playback channel, the one message line and the status flags every part may change
// (offline, ready). Parts report through this rather than through each other; after disposal
// nothing goes out.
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
  // Tells the main listeners, then runs the after-notify step (the alarm schedule pass).
  void notify() {
    if (disposed_) return;
    listeners_.emit();
    if (afterNotify_ && !disposed_) afterNotify_();
  }
  // Tells the main listeners only (the alarm schedule's own reports).
  void notifyListenersOnly() {
    if (!disposed_) listeners_.emit();
  }
  void setAfterNotify(std::function<void()> step) { afterNotify_ = std::move(step); }
  PlaybackUiNotifier& playback() { return playback_; }
  void notifyPlayback() {
    if (!disposed_) playback_.notify();
  }

  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::string text) { message_ = std::move(text); }
  void clearMessage() { message_.reset(); }

  // The last exchange with the cloud failed for lack of network.
  bool offline() const { return offline_; }
  void setOffline(bool offline) { offline_ = offline; }
  // Start-up has finished (or an account operation has completed).
  bool ready() const { return ready_; }
  void setReady() { ready_ = true; }

  bool disposed() const { return disposed_; }
  void dispose() {
    disposed_ = true;
    playback_.dispose();
  }

 private:
  Signal<> listeners_;
  std::function<void()> afterNotify_;
  PlaybackUiNotifier playback_;
  std::optional<std::string> message_;
  bool offline_ = false;
  bool ready_ = false;
  bool disposed_ = false;
};

}  // namespace tavirel
