// The playback part of the controller: the current station and its queue, play, pause and
// skip, recovery from stream failures with up to three reconnects, the sleep timer, the
// recorder's place in all that, and the local log of playback failures.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/controller/controller_notices.h"
#include "app/controller/media_control_bridge.h"
#include "app/controller/playback_error_log.h"
#include "app/controller/sleep_timer.h"
#include "app/model/station.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/audio/audio_player.h"
#include "app/recording/recorder_port.h"

namespace tavirel {

class Playback {
 public:
  // What the rest of the controller hears of playback; each may be empty.
  struct Hooks {
    // A play request starts (before anything else changes).
    std::function<void()> playStarting;
    // The player's state changed (before the playback channel hears of it).
    std::function<void()> stateChanged;
    // A play became stable; a failure here is shown but playback goes on.
    std::function<async::Task<void>(Station)> playedStably;
    // The file of the station's logo on this machine, for the media controls.
    std::function<std::optional<std::string>(const Station&)> logoFile;
    // Awaited first by every play request (the alarm ramp ends here).
    std::function<async::Task<void>()> beforePlay;
  };

  // `mediaControls` may be null: the bridge then does nothing.
  Playback(Clock& clock, std::unique_ptr<AudioPlayer> player,
           std::unique_ptr<RecorderPort> recorder, PlaybackErrorLog errorLog,
           ControllerNotices& notices, Hooks hooks = {},
           std::unique_ptr<MediaControls> mediaControls = nullptr);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Plays `station`; `queue` is the list it was chosen from. Load and playback failures lead
  // to reconnects and the message line, not to the caller. Fails with a StateError while the
  // recorder is connecting.
  async::Task<void> play(Station station, std::vector<Station> queue);
  // Pauses while playing; otherwise resumes (or starts afresh after a failure or stop).
  async::Task<void> togglePlayback();
  // The previous (-1) or next (+1) station of the queue, wrapping around.
  async::Task<void> skip(int delta);
  // Stops the stream and keeps the current station, which resuming plays afresh. A running
  // recording goes on, as it does on pause.
  async::Task<void> stop();
  // 0.0 to 1.0 (outside values are clamped); completes once the player applied it.
  async::Task<void> setVolume(double volume);
  double volume() const { return player_->volume(); }
  // Starts recording the current station, or stops the running recording.
  async::Task<void> toggleRecording();
  // Stops playback after `minutes`; 0 cancels the sleep timer.
  void sleep(int minutes);
  // Takes `disabled` stations out of the queue, and stops everything when the current station
  // is one of them.
  void dropStations(const std::set<std::string>& disabled);

  // The stream proxy that playback and recording use from now on.
  void setProxy(const std::optional<HttpProxy>& proxy);
  MediaControlBridge& mediaControls() { return mediaControls_; }

  const std::optional<Station>& currentStation() const { return currentStation_; }
  const std::vector<Station>& queue() const { return queue_; }
  // The song the current stream names; none after every station change and stop.
  const std::optional<std::string>& streamTitle() const { return streamTitle_; }
  // What the media controls show now.
  MediaControlState mediaState() const;
  bool wantsPlayback() const { return wantsPlayback_; }
  bool playing() const { return player_->playing(); }
  // Playing and ready.
  bool stable() const { return player_->state().stable(); }
  RecorderStatus recorderStatus() const { return statusOf(*recorder_); }
  const SleepTimer& sleepTimer() const { return sleepTimer_; }
  const PlaybackErrorLog& errorLog() const { return errorLog_; }

  // Orderly teardown: timers stop, a running recording is saved, the player is released.
  void dispose();

 private:
  void onPlayerError(const PlaybackError& error);
  void failure(const std::string& code, const std::string& message);
  void startPlaying(int generation, const char* failureCode);
  async::Task<void> waitForStablePlayback();
  async::Task<void> reconnect(Station station, int generation);
  void stopReconnecting();
  void sleepExpired();
  void stopped();
  // Runs a command of the media controls; its failure goes to the message line.
  void runMediaCommand(std::function<async::Task<void>()> command);
  MediaCommands mediaCommands();

  Clock& clock_;
  ControllerNotices& notices_;
  Hooks hooks_;
  std::unique_ptr<AudioPlayer> player_;
  std::unique_ptr<RecorderPort> recorder_;
  PlaybackErrorLog errorLog_;
  MediaControlBridge mediaControls_;

  std::optional<Station> currentStation_;
  std::vector<Station> queue_;
  std::optional<std::string> streamTitle_;
  bool wantsPlayback_ = false;
  int reconnectAttempts_ = 0;
  Timer reconnectTimer_;
  Timer reconnectResetTimer_;
  int playGeneration_ = 0;
  std::optional<MonoTime> playStartedAt_;
  SleepTimer sleepTimer_;
  bool disposed_ = false;

  Subscription playerStateSubscription_;
  Subscription playerErrorSubscription_;
  Subscription playerTitleSubscription_;
  Subscription mediaStateSubscription_;
  // False once playback is gone. The window, and the controller with it, may close while a
  // play request still waits for its stream; such a coroutine checks this before it touches
  // playback again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
