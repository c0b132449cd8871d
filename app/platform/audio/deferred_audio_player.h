// A player that makes its engine on the first load. A start that plays nothing never loads or
// starts the engine (its libraries, threads and memory); volume and proxy set before then are
// handed over when it is made.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/audio/audio_player.h"

namespace tavirel {

class DeferredAudioPlayer final : public AudioPlayer {
 public:
  using EngineFactory = std::function<std::unique_ptr<AudioPlayer>()>;

  // `createEngine` runs once, on the first load; whatever it throws fails that load.
  explicit DeferredAudioPlayer(EngineFactory createEngine);
  ~DeferredAudioPlayer() override;

  async::Task<void> load(std::string url) override;
  async::Task<void> play() override;
  async::Task<void> pause() override;
  async::Task<void> stop() override;
  double volume() const override { return volume_; }
  async::Task<void> setVolume(double volume) override;
  void setProxy(std::optional<HttpProxy> proxy) override;
  const std::optional<HttpProxy>& proxy() const override { return proxy_; }
  void dispose() override;

  bool engineStarted() const { return engine_ != nullptr; }

 private:
  void requireLive() const;
  AudioPlayer& engine();

  EngineFactory createEngine_;
  std::unique_ptr<AudioPlayer> engine_;
  // Declared after the engine: they end before it goes.
  Subscription engineStates_;
  Subscription engineErrors_;
  Subscription engineTitles_;
  double volume_ = 1.0;
  std::optional<HttpProxy> proxy_;
  bool disposed_ = false;
  // Cleared when the object goes, for a volume change still waiting for the engine.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
