// A player that makes its engine on the first load. A start that plays nothing never loads or
// starts the engine (its libraries, threads and memory); volume and proxy set before then are
// handed over when it is made.
//
// The engine is made on a worker thread (loading its module takes a few hundred milliseconds,
// which the window must not wait for). What is asked meanwhile waits and then goes to the
// engine in the order it came: only the newest load goes out (earlier ones fail with
// PlayerInterruptedError, as the engine would fail them), a stop drops what waits, and the
// proxy each load goes out with is the one in force when it was asked for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/async/completion.h"
#include "app/platform/audio/audio_player.h"

namespace tavirel {

class DeferredAudioPlayer final : public AudioPlayer {
 public:
  using EngineFactory = std::function<std::unique_ptr<AudioPlayer>()>;

  // `createEngine` runs on a worker thread when the first load comes, and must touch nothing
  // the main loop uses. Whatever it throws fails the loads waiting for it; the next load tries
  // again. An engine made on a worker reports on the process's default main context.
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
  // The worker is making the engine now.
  bool engineStarting() const { return startup_ != nullptr; }

 private:
  struct Startup;
  // A call that waits for the engine.
  struct Request {
    enum class Kind { load, play, pause } kind;
    std::string url;                 // load
    std::optional<HttpProxy> proxy;  // load: the proxy in force when it was asked for
    async::Completion done;
  };

  void requireLive() const;
  void startEngine();
  static void makeEngine(GTask* task, gpointer, gpointer data, GCancellable*);
  static void onEngineMade(GObject*, GAsyncResult*, gpointer data);
  void adopt(std::unique_ptr<AudioPlayer> engine);
  void failWaiting(std::exception_ptr error);
  // Removes what waits: loads fail with `loadError`, plays and pauses are settled as done.
  void dropWaiting(std::exception_ptr loadError);
  bool loadWaiting() const;
  async::Completion wait(Request request);
  // What this player shows while the engine is being made.
  void publishWaiting();

  std::shared_ptr<const EngineFactory> createEngine_;
  std::shared_ptr<Startup> startup_;
  std::vector<Request> waiting_;
  bool playing_ = false;  // the playing flag asked for while the engine is being made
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
