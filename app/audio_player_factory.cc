#include "app/audio_player_factory.h"

#include <glib.h>

#include <clocale>

#include "app/l10n/l10n.h"
#include "app/platform/audio/audio_engine_module.h"
#include "app/platform/audio/deferred_audio_player.h"

namespace tavirel {

namespace {
bool initialized = false;

// Stands in for an engine that could not be started: the program still runs (browsing,
// settings, recordings) and every attempt to play says why it cannot.
class UnavailableAudioPlayer final : public AudioPlayer {
 public:
  explicit UnavailableAudioPlayer(std::string reason) : reason_(std::move(reason)) {}

  // The co_return after the throw is never reached, but it makes the body a coroutine, so the
  // error travels through the task instead of leaving the call itself.
  async::Task<void> load(std::string) override {
    throw unavailable();
    co_return;
  }
  async::Task<void> play() override {
    throw unavailable();
    co_return;
  }
  async::Task<void> pause() override { co_return; }
  async::Task<void> stop() override { co_return; }
  double volume() const override { return volume_; }
  async::Task<void> setVolume(double volume) override {
    volume_ = volume;
    co_return;
  }
  void setProxy(std::optional<HttpProxy> proxy) override { proxy_ = std::move(proxy); }
  const std::optional<HttpProxy>& proxy() const override { return proxy_; }
  void dispose() override {}

 private:
  StateError unavailable() const {
    return StateError(appText("音频引擎不可用：", "The audio engine is not available: ") + reason_);
  }

  std::string reason_;
  double volume_ = 1.0;
  std::optional<HttpProxy> proxy_;
};
}  // namespace

void initializeDesktopAudio() {
  if (initialized) return;
  // Only number formatting changes; the other locale categories stay as they are. A later
  // setlocale(LC_ALL, ...) would undo this, and the flag below would stop a second call from
  // repeating it.
  std::setlocale(LC_NUMERIC, "C");
  initialized = true;
}

bool desktopAudioInitialized() {
  return initialized;
}

std::unique_ptr<AudioPlayer> audioPlayerOrStandIn(
    const std::function<std::unique_ptr<AudioPlayer>()>& createEngine) {
  std::string reason;
  try {
    return createEngine();
  } catch (const StateError& e) {  // how the engine reports that it cannot start
    reason = e.message();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  g_printerr("The audio engine could not be started; playback is unavailable: %s\n",
             reason.c_str());
  return std::make_unique<UnavailableAudioPlayer>(std::move(reason));
}

std::unique_ptr<AudioPlayer> deferredAudioPlayer(
    std::function<std::unique_ptr<AudioPlayer>()> createEngine) {
  // The closure owns the factory, because it runs after this function has returned.
  return std::make_unique<DeferredAudioPlayer>(
      [createEngine = std::move(createEngine)] { return audioPlayerOrStandIn(createEngine); });
}

std::unique_ptr<AudioPlayer> createAudioPlayer() {
  // The locale belongs to the whole process, so it is set here at once rather than when the engine
  // is made.
  initializeDesktopAudio();
  return deferredAudioPlayer([] { return loadAudioEngine(bundledAudioEngineModule()); });
}

}  // namespace tavirel
