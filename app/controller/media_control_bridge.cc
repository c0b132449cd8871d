/*
 * Moves the media controls through phases: idle, starting, then active or failed, with stopped as
 * the end from any of them. activate starts them with the stored commands, show remembers the
 * newest state and passes it on only while active, and stop closes the cycle.
 */
#include "app/controller/media_control_bridge.h"

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"

namespace tavirel {

MediaControlBridge::MediaControlBridge(std::unique_ptr<MediaControls> controls,
                                       ControllerNotices& notices)
    : controls_(std::move(controls)), notices_(notices) {}

MediaControlBridge::~MediaControlBridge() {
  *alive_ = false;
  stop();
}

async::Task<void> MediaControlBridge::activate() {
  if (!controls_ || phase_ != Phase::idle) co_return;
  const std::shared_ptr<bool> alive = alive_;
  phase_ = Phase::starting;
  std::exception_ptr failed;
  try {
    co_await controls_->start(commands_);
  } catch (...) {
    failed = std::current_exception();
  }
  // stop() may have run during the wait; going on would overwrite the stopped phase.
  if (!*alive || phase_ != Phase::starting) co_return;
  if (failed) {
    phase_ = Phase::failed;
    const std::string text = errorDisplayText(failed);
    notices_.setMessage(appText("系统播放控件初始化失败：" + text,
                                "Failed to initialize system playback controls: " + text));
    notices_.notify();
    co_return;
  }
  phase_ = Phase::active;
  // Delivers the newest state that show() stored during the start.
  controls_->show(shown_);
}

void MediaControlBridge::show(const MediaControlState& state) {
  // Most playback notices (each second of the sleep countdown, recorder progress) change
  // nothing the controls show.
  if (state == shown_) return;
  shown_ = state;
  if (phase_ == Phase::active) controls_->show(state);
}

void MediaControlBridge::stop() {
  // Makes a second stop harmless, as when the destructor follows an explicit one.
  if (phase_ == Phase::stopped) return;
  phase_ = Phase::stopped;
  if (controls_) controls_->stop();
}

}  // namespace tavirel
