// The desktop's media controls (media keys, the shell's player controls) as the program sees
// them: what it shows there and the commands that come back from there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/platform/async/task.h"

namespace tavirel {

enum class MediaPlaybackStatus { stopped, playing, paused };

struct MediaControlState {
  MediaPlaybackStatus status = MediaPlaybackStatus::stopped;
  // The current station; the rest of the track describes it. None: nothing to show.
  std::optional<std::string> stationId;
  std::string stationName;
  // The song the stream names, when it names one.
  std::optional<std::string> songTitle;
  // The station's logo file on this machine, when it has been fetched.
  std::optional<std::string> logoFile;
  double volume = 1.0;
  bool canGoNext = false;
  bool canGoPrevious = false;
  bool canPlay = false;
  bool canPause = false;

  friend bool operator==(const MediaControlState&, const MediaControlState&) = default;
};

// What the controls may ask of playback. Each runs on the main loop and must not throw.
struct MediaCommands {
  std::function<void()> playPause;
  std::function<void()> play;
  std::function<void()> pause;
  std::function<void()> stop;
  std::function<void()> next;
  std::function<void()> previous;
  // 0.0 to 1.0.
  std::function<void(double)> setVolume;
};

class MediaControls {
 public:
  MediaControls() = default;
  MediaControls(const MediaControls&) = delete;
  MediaControls& operator=(const MediaControls&) = delete;
  virtual ~MediaControls() = default;

  // Puts the controls on the desktop; commands go to `commands` from then on. Fails with the
  // reason when the desktop cannot be reached.
  virtual async::Task<void> start(MediaCommands commands) = 0;
  // What the controls show from now on; only changes reach the desktop.
  virtual void show(const MediaControlState& state) = 0;
  // Takes the controls off the desktop; no command arrives afterwards. Idempotent.
  virtual void stop() = 0;
};

}  // namespace tavirel
