#include "app/platform/audio/deferred_audio_player.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavirel {

// Shared by the player and the worker that makes its engine. The worker writes the result;
// the main loop reads it once the task reports back, and finds the player gone (null) if it
// was destroyed or disposed meanwhile.
struct DeferredAudioPlayer::Startup {
  DeferredAudioPlayer* player = nullptr;  // main thread only
  std::shared_ptr<const EngineFactory> factory;
  std::unique_ptr<AudioPlayer> engine;
  std::exception_ptr error;
};

namespace {
// Settles `done` with the outcome of `work`, which starts at once when this is spawned.
async::Task<void> settleWith(async::Task<void> work, async::Completion done) {
  std::exception_ptr failed;
  try {
    co_await work;
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    done.fail(failed);
  } else {
    done.succeed();
  }
}
}  // namespace

DeferredAudioPlayer::DeferredAudioPlayer(EngineFactory createEngine)
    : createEngine_(std::make_shared<const EngineFactory>(std::move(createEngine))) {}

DeferredAudioPlayer::~DeferredAudioPlayer() {
  *alive_ = false;
  if (startup_) startup_->player = nullptr;
  failWaiting(std::make_exception_ptr(PlayerInterruptedError()));
  engineStates_.reset();
  engineErrors_.reset();
  engineTitles_.reset();
}

void DeferredAudioPlayer::requireLive() const {
  if (disposed_) throw StateError("The audio player is disposed");
}

void DeferredAudioPlayer::startEngine() {
  auto startup = std::make_shared<Startup>();
  startup->player = this;
  startup->factory = createEngine_;
  startup_ = startup;
  // The reply comes on this thread's main context; each side holds the state it uses.
  GTask* task = g_task_new(nullptr, nullptr, &DeferredAudioPlayer::onEngineMade,
                           new std::shared_ptr<Startup>(startup));
  g_task_set_task_data(task, new std::shared_ptr<Startup>(startup),
                       [](gpointer p) { delete static_cast<std::shared_ptr<Startup>*>(p); });
  g_task_run_in_thread(task, &DeferredAudioPlayer::makeEngine);
  g_object_unref(task);
}

// On the worker thread.
void DeferredAudioPlayer::makeEngine(GTask* task, gpointer, gpointer data, GCancellable*) {
  Startup& startup = **static_cast<std::shared_ptr<Startup>*>(data);
  try {
    startup.engine = (*startup.factory)();
    if (!startup.engine) throw StateError("The audio engine could not be created");
  } catch (...) {
    startup.error = std::current_exception();
  }
  g_task_return_boolean(task, TRUE);
}

// On the main loop. The engine is always taken out here, so that it ends on this thread.
void DeferredAudioPlayer::onEngineMade(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<std::shared_ptr<Startup>> hold(static_cast<std::shared_ptr<Startup>*>(data));
  Startup& startup = **hold;
  auto engine = std::move(startup.engine);
  DeferredAudioPlayer* player = std::exchange(startup.player, nullptr);
  if (!player) {
    if (engine) engine->dispose();
    return;
  }
  player->startup_.reset();
  if (engine) {
    player->adopt(std::move(engine));
    return;
  }
  // The factory stays: the next load tries again.
  player->playing_ = false;
  player->failWaiting(startup.error);
  player->publishState({});
}

void DeferredAudioPlayer::adopt(std::unique_ptr<AudioPlayer> engine) {
  engine_ = std::move(engine);
  createEngine_.reset();
  // Applied before the waiting calls go out: the engine handles requests in order.
  if (volume_ != engine_->volume()) async::spawn(engine_->setVolume(volume_));
  // The one waiting load goes first: a load keeps the playing flag, so the plays and pauses
  // asked for around it (in their order) leave the engine as they left this player.
  auto waiting = std::exchange(waiting_, {});
  std::stable_partition(waiting.begin(), waiting.end(),
                        [](const Request& request) { return request.kind == Request::Kind::load; });
  for (auto& request : waiting) {
    switch (request.kind) {
      case Request::Kind::load:
        // The engine takes the proxy in force when a load starts.
        engine_->setProxy(request.proxy);
        async::spawn(settleWith(engine_->load(std::move(request.url)), request.done));
        break;
      case Request::Kind::play:
        async::spawn(settleWith(engine_->play(), request.done));
        break;
      case Request::Kind::pause:
        async::spawn(settleWith(engine_->pause(), request.done));
        break;
    }
  }
  engine_->setProxy(proxy_);
  // Subscribed once the calls went out, so that listeners do not see the fresh engine's idle
  // state between this player's "loading" and the engine's.
  engineStates_ =
      engine_->subscribeState([this](const PlayerState& state) { publishState(state); });
  engineErrors_ =
      engine_->subscribeErrors([this](const PlaybackError& error) { publishError(error); });
  engineTitles_ = engine_->subscribeStreamTitle(
      [this](const std::optional<std::string>& title) { publishStreamTitle(title); });
}

void DeferredAudioPlayer::failWaiting(std::exception_ptr error) {
  auto waiting = std::exchange(waiting_, {});
  for (auto& request : waiting) {
    if (request.kind == Request::Kind::pause) {
      request.done.succeed();
    } else {
      request.done.fail(error);
    }
  }
}

void DeferredAudioPlayer::dropWaiting(std::exception_ptr loadError) {
  auto waiting = std::exchange(waiting_, {});
  for (auto& request : waiting) {
    if (request.kind == Request::Kind::load) {
      request.done.fail(loadError);
    } else {
      request.done.succeed();
    }
  }
}

bool DeferredAudioPlayer::loadWaiting() const {
  for (const auto& request : waiting_) {
    if (request.kind == Request::Kind::load) return true;
  }
  return false;
}

async::Completion DeferredAudioPlayer::wait(Request request) {
  async::Completion done = request.done;
  waiting_.push_back(std::move(request));
  if (!startup_) startEngine();
  publishWaiting();
  return done;
}

void DeferredAudioPlayer::publishWaiting() {
  publishState({playing_, loadWaiting() ? ProcessingState::loading : ProcessingState::idle});
}

async::Task<void> DeferredAudioPlayer::load(std::string url) {
  requireLive();
  if (engine_) {
    co_await engine_->load(std::move(url));
    co_return;
  }
  // Only the newest load goes out; the engine would interrupt the others anyway.
  std::erase_if(waiting_, [](Request& request) {
    if (request.kind != Request::Kind::load) return false;
    request.done.fail(PlayerInterruptedError());
    return true;
  });
  auto done = wait(Request{Request::Kind::load, std::move(url), proxy_, {}});
  co_await done;
}

async::Task<void> DeferredAudioPlayer::play() {
  requireLive();
  if (engine_) {
    co_await engine_->play();
    co_return;
  }
  if (!loadWaiting()) throw StateError("No stream is loaded");
  playing_ = true;
  auto done = wait(Request{Request::Kind::play, {}, {}, {}});
  co_await done;
}

async::Task<void> DeferredAudioPlayer::pause() {
  requireLive();
  if (engine_) {
    co_await engine_->pause();
    co_return;
  }
  if (!startup_) co_return;
  playing_ = false;
  auto done = wait(Request{Request::Kind::pause, {}, {}, {}});
  co_await done;
}

async::Task<void> DeferredAudioPlayer::stop() {
  requireLive();
  if (engine_) {
    co_await engine_->stop();
    co_return;
  }
  // Nothing reached an engine yet: dropping what waits leaves it as a stop would.
  dropWaiting(std::make_exception_ptr(PlayerInterruptedError()));
  playing_ = false;
  publishWaiting();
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
  // Without an engine yet, it is handed over when the engine comes.
  volume_ = volume;
}

void DeferredAudioPlayer::setProxy(std::optional<HttpProxy> proxy) {
  proxy_ = std::move(proxy);
  if (engine_) engine_->setProxy(proxy_);
}

void DeferredAudioPlayer::dispose() {
  if (std::exchange(disposed_, true)) return;
  createEngine_.reset();
  // An engine still being made is released when it comes.
  if (startup_) std::exchange(startup_, nullptr)->player = nullptr;
  failWaiting(std::make_exception_ptr(PlayerInterruptedError()));
  if (engine_) {
    engine_->dispose();
  } else {
    playing_ = false;
    publishWaiting();
  }
}

}  // namespace tavirel
