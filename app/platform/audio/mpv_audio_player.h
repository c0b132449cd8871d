// The audio player over libmpv.
//
// mpv runs its own threads; this object touches it only from the main loop once made (the
// program makes it on a worker thread and hands it over). mpv's wakeup callback merely
// schedules an idle callback that drains the event queue on the thread-default main context
// of the thread that made it (the process's default one for a worker), and every state
// change, load result and error is derived from those events there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/async/completion.h"
#include "app/platform/audio/audio_player.h"
#include "app/platform/network/stream_relay.h"

struct mpv_handle;
struct mpv_event;

namespace tavirel {

class MpvAudioPlayer final : public AudioPlayer {
 public:
  struct Options {
    // mpv's "ao" list; empty keeps the engine's choice (which falls back to no output device).
    std::string audioOutput;
  };

  // StateError when the engine cannot be created (LC_NUMERIC must be "C").
  MpvAudioPlayer() : MpvAudioPlayer(Options{}) {}
  explicit MpvAudioPlayer(const Options& options);
  ~MpvAudioPlayer() override;

  async::Task<void> load(std::string url) override;
  async::Task<void> play() override;
  async::Task<void> pause() override;
  async::Task<void> stop() override;
  double volume() const override { return volume_; }
  async::Task<void> setVolume(double volume) override;
  void setProxy(std::optional<HttpProxy> proxy) override { proxy_ = std::move(proxy); }
  const std::optional<HttpProxy>& proxy() const override { return proxy_; }
  void dispose() override;

 private:
  struct Bridge;
  // Userdata of the observed properties.
  static constexpr std::uint64_t kPausedForCacheProperty = 1;
  static constexpr std::uint64_t kMetadataProperty = 2;
  // What the engine holds for us: nothing, a load in progress, or a loaded stream.
  enum class Phase { idle, loading, loaded };

  void requireEngine() const;
  std::uint64_t nextReplyId() { return nextReplyId_++; }
  // Each starts an asynchronous engine request whose reply settles the returned completion.
  async::Completion command(const char** args);
  async::Completion setFlag(const char* name, bool value);
  void setPauseQuietly(bool paused);
  void settleReply(std::uint64_t id, int error);

  void interruptLoad();
  void failLoad(std::exception_ptr error);
  void forgetSource();
  void publishCurrent();

  void drain();
  void handleEvent(const mpv_event& event);
  void onCommandReply(const mpv_event& event);
  void onEndFile(const mpv_event& event);
  void onLogMessage(const mpv_event& event);
  void onMetadata(const mpv_event& event);
  void readMetadata();
  bool owned(std::int64_t entry) const {
    return firstEntry_ > 0 && entry >= firstEntry_ && entry <= lastEntry_;
  }

  mpv_handle* handle_ = nullptr;
  std::shared_ptr<Bridge> bridge_;
  // Cleared when the object is destroyed, so a drain that a listener ended can tell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Phase phase_ = Phase::idle;
  bool playing_ = false;
  bool restarted_ = false;       // the engine started decoding the loaded stream
  bool pausedForCache_ = false;  // playback waits for the network
  // The title in the engine's metadata of its current file; shown once our source is loaded.
  std::optional<std::string> engineTitle_;

  std::optional<async::Completion> pendingLoad_;
  std::uint64_t loadCommandId_ = 0;  // reply id of the loadfile still unanswered
  // Playlist entries of the current load: one, or the ones a playlist expanded into.
  std::int64_t firstEntry_ = 0;
  std::int64_t lastEntry_ = 0;
  std::int64_t startedEntry_ = 0;  // entry of the last START_FILE

  std::map<std::uint64_t, async::Completion> replies_;
  std::uint64_t nextReplyId_ = 1;
  double volume_ = 1.0;
  std::optional<HttpProxy> proxy_;
  // Feeds network sources to the engine through proxy_; made when the first proxied load
  // comes. The engine never sees the proxy itself (it cannot tunnel through SOCKS).
  std::unique_ptr<StreamRelay> relay_;
};

}  // namespace tavirel
