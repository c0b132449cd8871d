// Playback's link to the desktop's media controls (media keys, the shell's player controls):
// it starts them at the first activation, shows them what plays, and hands their commands to
// playback. Without controls (tests, or a desktop without a session bus) every operation
// completes at once without effect.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/controller/controller_notices.h"
#include "app/platform/async/task.h"
#include "app/platform/system/media_controls.h"

namespace tavirel {

class MediaControlBridge {
 public:
  // `controls` may be null.
  MediaControlBridge(std::unique_ptr<MediaControls> controls, ControllerNotices& notices);
  ~MediaControlBridge();
  MediaControlBridge(const MediaControlBridge&) = delete;
  MediaControlBridge& operator=(const MediaControlBridge&) = delete;

  // Where the controls' commands go; set once, before the first activation.
  void setCommands(MediaCommands commands) { commands_ = std::move(commands); }

  void setLanguagePreference(std::string_view) {}
  // Starts the controls the first time. Waited for by start-up, play and resume; a failure
  // goes to the message line ("Failed to initialize system playback controls") and is not
  // retried, and playback goes on without the controls.
  async::Task<void> activate();
  // What the controls show; kept until they are up when they are still starting. A state
  // equal to the one shown does not reach them.
  void show(const MediaControlState& state);
  // Takes the controls off the desktop for good.
  void stop();

  bool active() const { return phase_ == Phase::active; }

 private:
  enum class Phase { idle, starting, active, failed, stopped };

  std::unique_ptr<MediaControls> controls_;
  ControllerNotices& notices_;
  MediaCommands commands_;
  MediaControlState shown_;
  Phase phase_ = Phase::idle;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
