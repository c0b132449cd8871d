// The audio player the controller drives: load a stream address, play, pause, stop, volume,
// and what the engine reports: its states, its errors and the song the stream says is on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/async/signal.h"
#include "app/platform/async/task.h"
#include "app/platform/base/errors.h"
#include "app/platform/network/http_proxy.h"

namespace tavirel {

enum class ProcessingState { idle, loading, buffering, ready, completed };

// "idle", "loading", "buffering", "ready" or "completed".
constexpr std::string_view processingStateName(ProcessingState state) {
  switch (state) {
    case ProcessingState::idle:
      return "idle";
    case ProcessingState::loading:
      return "loading";
    case ProcessingState::buffering:
      return "buffering";
    case ProcessingState::ready:
      return "ready";
    case ProcessingState::completed:
      return "completed";
  }
  return "idle";
}

struct PlayerState {
  bool playing = false;
  ProcessingState processingState = ProcessingState::idle;

  // Audio is actually flowing: the listener hears the station.
  bool stable() const { return playing && processingState == ProcessingState::ready; }
  friend bool operator==(const PlayerState&, const PlayerState&) = default;
};

// One report on the error stream.
struct PlaybackError {
  int code = 0;
  std::optional<std::string> message;
};

// A live stream has no end, so its end is reported as an error with this code (the engine's
// own codes are negative).
inline constexpr int kStreamEndedCode = 1000;
inline constexpr const char* kStreamEndedMessage = "Stream ended";
// Code of the PlayerLoadError for an address that is not http or https.
inline constexpr int kRefusedAddressCode = 1001;

// A failure of the engine, with its numeric code.
class PlayerException : public Error {
 public:
  PlayerException(int code, std::optional<std::string> message)
      : Error(message ? *message : "Audio player error " + std::to_string(code)),
        code_(code),
        message_(std::move(message)) {}
  int code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  int code_;
  std::optional<std::string> message_;
};

// The source could not be loaded (refused address, HTTP error, unknown format...).
class PlayerLoadError : public PlayerException {
 public:
  using PlayerException::PlayerException;
};

// A newer load, a stop or the disposal of the player overtook the operation.
class PlayerInterruptedError : public Error {
 public:
  PlayerInterruptedError() : Error("Loading interrupted") {}
};

class AudioPlayer {
 public:
  AudioPlayer() = default;
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;
  virtual ~AudioPlayer() = default;

  // Completes when the source is loaded. Fails with PlayerLoadError (an address that is not
  // http or https is refused before the engine sees it) or with PlayerInterruptedError when
  // a newer load or a stop overtakes it. Keeps the playing flag as it is.
  virtual async::Task<void> load(std::string url) = 0;
  // Completes when the engine has been told to play; StateError when nothing is loaded.
  virtual async::Task<void> play() = 0;
  virtual async::Task<void> pause() = 0;
  // Afterwards nothing is loaded: the processing state is idle, the playing flag false.
  virtual async::Task<void> stop() = 0;

  // 0.0 to 1.0; only setVolume changes it, and it completes once the engine applied it.
  virtual double volume() const = 0;
  virtual async::Task<void> setVolume(double volume) = 0;

  // The upstream proxy for stream playback, or none.
  virtual void setProxy(std::optional<HttpProxy> proxy) = 0;
  virtual const std::optional<HttpProxy>& proxy() const = 0;

  // Fails what is pending with PlayerInterruptedError and releases the engine; every later
  // operation fails with StateError. Idempotent.
  virtual void dispose() = 0;

  PlayerState state() const { return state_.get(); }
  bool playing() const { return state_.get().playing; }
  ProcessingState processingState() const { return state_.get().processingState; }

  // Called with the current pair at once and then on every change of it.
  [[nodiscard]] Subscription subscribeState(std::function<void(const PlayerState&)> handler) {
    return state_.subscribe(std::move(handler));
  }
  [[nodiscard]] Subscription subscribeErrors(std::function<void(const PlaybackError&)> handler) {
    return errors_.subscribe(std::move(handler));
  }
  // The title the loaded stream gives for what plays now (an ICY StreamTitle, or a title in
  // its timed metadata), cleaned for display; none when nothing is loaded or the stream
  // carries no title. Called with the current value at once and then on every change.
  const std::optional<std::string>& streamTitle() const { return streamTitle_.get(); }
  [[nodiscard]] Subscription subscribeStreamTitle(
      std::function<void(const std::optional<std::string>&)> handler) {
    return streamTitle_.subscribe(std::move(handler));
  }

 protected:
  // Listeners hear only real changes of the pair.
  void publishState(PlayerState next) {
    if (next != state_.get()) state_.set(next);
  }
  void publishError(const PlaybackError& error) { errors_.emit(error); }
  void publishStreamTitle(std::optional<std::string> title) {
    if (title != streamTitle_.get()) streamTitle_.set(std::move(title));
  }

 private:
  LatestValue<PlayerState> state_;
  Signal<PlaybackError> errors_;
  LatestValue<std::optional<std::string>> streamTitle_;
};

}  // namespace tavirel
