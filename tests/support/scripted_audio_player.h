// An audio player for controller tests: each load and play takes the next scripted outcome,
// states and errors are pushed by the test, and every call is recorded.
//
// With nothing scripted, a load succeeds at once and reaches "ready", play succeeds and sets
// the playing flag, so a play request becomes stable without help. A held load waits until
// the test completes or fails it, or a newer load, a stop or dispose interrupts it; its waiter
// resumes on the main loop (see runPending).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/completion.h"
#include "app/platform/audio/audio_player.h"

namespace tavirel::testing {

struct PlayerOutcome {
  enum class Kind { success, failure, interruption, held };
  Kind kind = Kind::success;
  int code = -13;
  std::string message = "loading failed";

  static PlayerOutcome success() { return {}; }
  static PlayerOutcome failure(int code = -13, std::string message = "loading failed") {
    return {Kind::failure, code, std::move(message)};
  }
  static PlayerOutcome interruption() { return {Kind::interruption}; }
  // Loads only: waits for completeHeldLoad / failHeldLoad.
  static PlayerOutcome held() { return {Kind::held}; }
};

class ScriptedAudioPlayer : public AudioPlayer {
 public:
  async::Task<void> load(std::string url) override;
  async::Task<void> play() override;
  async::Task<void> pause() override;
  async::Task<void> stop() override;
  double volume() const override { return volume_; }
  async::Task<void> setVolume(double volume) override;
  void setProxy(std::optional<HttpProxy> proxy) override;
  const std::optional<HttpProxy>& proxy() const override { return proxy_; }
  // The proxy in its canonical text form, for comparisons.
  std::optional<std::string> proxyUrl() const {
    return proxy_ ? std::optional<std::string>(proxy_->url()) : std::nullopt;
  }
  void dispose() override;

  // Outcomes of the next loads and plays, in order; success once they run out.
  std::deque<PlayerOutcome> loadScript;
  std::deque<PlayerOutcome> playScript;
  // Whether a successful load reaches "ready" (false leaves it "buffering": never stable).
  bool readyAfterLoad = true;

  bool loadHeld() const { return held_.has_value(); }
  void completeHeldLoad();
  void failHeldLoad(int code = -13, std::string message = "loading failed");

  void pushState(bool playing, ProcessingState state) { publishState({playing, state}); }
  void pushError(int code, std::optional<std::string> message = std::nullopt) {
    publishError({code, std::move(message)});
  }
  // The stream names a song (or none). Unlike the real player, loads and stops leave it.
  void pushStreamTitle(std::optional<std::string> title) { publishStreamTitle(std::move(title)); }

  // "load <url>", "play", "pause", "stop", "setVolume <v>", "setProxy <p|none>", "dispose".
  std::vector<std::string> calls;
  std::vector<std::string> loadedUrls;
  std::vector<double> volumes;  // every volume set, in order
  bool disposed = false;

  // Runs what the main loop has ready (resumes waiters of held loads); returns at once
  // when nothing is pending.
  static void runPending();

 private:
  void finishLoad();
  void interruptHeld();

  std::optional<async::Completion> held_;
  double volume_ = 1.0;
  std::optional<HttpProxy> proxy_;
};

}  // namespace tavirel::testing
