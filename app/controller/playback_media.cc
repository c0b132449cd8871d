// Playback as the desktop's media controls see it, and their commands.
#include <algorithm>

#include "app/controller/playback.h"
#include "app/errors/failures.h"
#include "app/l10n/l10n.h"

namespace tavirel {

// Builds a fresh snapshot from the player and the members. Without a station it carries just the
// volume and the status.
MediaControlState Playback::mediaState() const {
  MediaControlState state;
  state.volume = player_->volume();
  if (player_->playing()) {
    state.status = MediaPlaybackStatus::playing;
  } else if (currentStation_ &&
             (wantsPlayback_ || player_->processingState() != ProcessingState::idle)) {
    state.status = MediaPlaybackStatus::paused;
  }
  if (!currentStation_) return state;
  state.stationId = currentStation_->id();
  state.stationName = currentStation_->name();
  state.songTitle = streamTitle_;
  if (hooks_.logoFile) state.logoFile = hooks_.logoFile(*currentStation_);
  state.canGoNext = state.canGoPrevious = queue_.size() > 1;
  state.canPlay = state.canPause = true;
  return state;
}

// A volume of 1.3 becomes 1.0. The notification follows the wait because mediaState() reads the
// volume back from the player.
async::Task<void> Playback::setVolume(double volume) {
  const std::shared_ptr<bool> alive = alive_;
  co_await player_->setVolume(std::clamp(volume, 0.0, 1.0));
  if (*alive) notices_.notifyPlayback();
}

// The desktop's callbacks have nobody to hand an exception to, so the command runs detached and
// its failure becomes a message. `command` lives in the coroutine's frame, which keeps the
// captures of a lambda coroutine valid until it has finished.
void Playback::runMediaCommand(std::function<async::Task<void>()> command) {
  if (disposed_) return;
  async::spawn([](Playback* self, std::shared_ptr<bool> alive,
                  std::function<async::Task<void>()> command) -> async::Task<void> {
    std::exception_ptr failed;
    try {
      co_await command();
    } catch (...) {
      failed = std::current_exception();
    }
    if (!failed || !*alive || self->disposed_) co_return;
    const std::string text = errorDisplayText(failed);
    self->notices_.setMessage(
        appText("系统播放控制失败：" + text, "System playback control failed: " + text));
    self->notices_.notify();
  }(this, alive_, std::move(command)));
}

// Play and pause look at the player before toggling, so a repeated "play" does not pause the
// stream.
MediaCommands Playback::mediaCommands() {
  MediaCommands commands;
  commands.playPause = [this] { runMediaCommand([this] { return togglePlayback(); }); };
  commands.play = [this] {
    runMediaCommand([this]() -> async::Task<void> {
      if (!player_->playing()) co_await togglePlayback();
    });
  };
  commands.pause = [this] {
    runMediaCommand([this]() -> async::Task<void> {
      if (player_->playing()) co_await togglePlayback();
    });
  };
  commands.stop = [this] { runMediaCommand([this] { return stop(); }); };
  commands.next = [this] { runMediaCommand([this] { return skip(+1); }); };
  commands.previous = [this] { runMediaCommand([this] { return skip(-1); }); };
  commands.setVolume = [this](double volume) {
    runMediaCommand([this, volume] { return setVolume(volume); });
  };
  return commands;
}

}  // namespace tavirel
