#include "app/platform/audio/deferred_audio_player.h"

#include <cmath>
#include <utility>

namespace tavirel {

DeferredAudioPlayer::DeferredAudioPlayer(EngineFactory createEngine)
    : createEngine_(std::move(createEngine)) {}

DeferredAudioPlayer::~DeferredAudioPlayer() {
  *alive_ = false;
  engineStates_.reset();
  engineErrors_.reset();
}

void DeferredAudioPlayer::requireLive() const {
  if (disposed_) throw StateError("The audio player is disposed");
}

AudioPlayer& DeferredAudioPlayer::engine() {
  if (engine_) return *engine_;
  auto made = createEngine_();
  if (!made) throw StateError("The audio engine could not be created");
  engine_ = std::move(made);
  createEngine_ = nullptr;
  engineStates_ =
      engine_->subscribeState([this](const PlayerState& state) { publishState(state); });
  engineErrors_ =
      engine_->subscribeErrors([this](const PlaybackError& error) { publishError(error); });
  engineTitles_ = engine_->subscribeStreamTitle(
      [this](const std::optional<std::string>& title) { publishStreamTitle(title); });
  if (proxy_) engine_->setProxy(proxy_);
  // Applied before the load goes out: the engine handles requests in order.
  if (volume_ != engine_->volume()) async::spawn(engine_->setVolume(volume_));
  return *engine_;
}

async::Task<void> DeferredAudioPlayer::load(std::string url) {
  requireLive();
  co_await engine().load(std::move(url));
}

async::Task<void> DeferredAudioPlayer::play() {
  requireLive();
  if (!engine_) throw StateError("No stream is loaded");
  co_await engine_->play();
}

async::Task<void> DeferredAudioPlayer::pause() {
  requireLive();
  if (engine_) co_await engine_->pause();
}

async::Task<void> DeferredAudioPlayer::stop() {
  requireLive();
  if (engine_) co_await engine_->stop();
}

async::Task<void> DeferredAudioPlayer::setVolume(double volume) {
  requireLive();
  if (!std::isfinite(volume) || volume < 0.0 || volume > 1.0) {
    throw ArgumentError("volume must be between 0.0 and 1.0, got " + std::to_string(volume));
  }
  if (engine_) {
    auto alive = alive_;
    co_await engine_->setVolume(volume);
    if (!*alive) co_return;
  }
  volume_ = volume;
}

void DeferredAudioPlayer::setProxy(std::optional<HttpProxy> proxy) {
  proxy_ = std::move(proxy);
  if (engine_) engine_->setProxy(proxy_);
}

void DeferredAudioPlayer::dispose() {
  if (std::exchange(disposed_, true)) return;
  createEngine_ = nullptr;
  if (engine_) engine_->dispose();
}

}  // namespace tavirel
