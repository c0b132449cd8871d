#include "app/platform/audio/deferred_audio_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/main_loop_wait.h"
#include "tests/support/scripted_audio_player.h"
#include "tests/support/task_outcome.h"

namespace tavirel {
namespace {

using testing::runMainLoopUntil;
using testing::ScriptedAudioPlayer;

// Keeps the worker inside the engine factory until the test opens it, so that calls surely
// arrive while the engine is being made.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
};

// Where engines ended, and how many did.
struct Ends {
  std::mutex mutex;
  std::vector<std::thread::id> threads;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return threads.size();
  }
};

class TrackedEngine final : public ScriptedAudioPlayer {
 public:
  explicit TrackedEngine(std::shared_ptr<Ends> ends) : ends_(std::move(ends)) {}
  ~TrackedEngine() override {
    std::lock_guard lock(ends_->mutex);
    ends_->threads.push_back(std::this_thread::get_id());
  }

 private:
  std::shared_ptr<Ends> ends_;
};

// Counts the engines made and keeps a view of the last one. The factory runs on a worker
// thread; the player hands its engine over on the main loop, after which these are read.
struct EngineMaker {
  int made = 0;
  ScriptedAudioPlayer* engine = nullptr;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<Ends> ends = std::make_shared<Ends>();

  DeferredAudioPlayer::EngineFactory factory() {
    return [this, gate = gate, ends = ends] {
      gate->pass();
      ++made;
      auto player = std::make_unique<TrackedEngine>(ends);
      engine = player.get();
      return player;
    };
  }
};

// A call run to its end on the main loop while the test goes on.
using Outcome = testing::TaskOutcome<void>;
using testing::startTask;

TEST(DeferredAudioPlayerTest, NothingIsMadeUntilTheFirstLoadWhichGetsTheSettingsGivenBefore) {
  EngineMaker maker;
  DeferredAudioPlayer player(maker.factory());
  std::vector<PlayerState> states;
  Subscription watching = player.subscribeState([&](const PlayerState& s) { states.push_back(s); });

  async::runUntilComplete(player.setVolume(0.25));
  player.setProxy(HttpProxy::parse("socks5://127.0.0.1:1080"));
  async::runUntilComplete(player.pause());
  async::runUntilComplete(player.stop());
  EXPECT_EQ(maker.made, 0);
  EXPECT_EQ(player.volume(), 0.25);
  EXPECT_THROW(async::runUntilComplete(player.play()), StateError);  // nothing loaded yet

  async::runUntilComplete(player.load("http://radio.example/live"));
  async::runUntilComplete(player.play());
  ScriptedAudioPlayer::runPending();
  ASSERT_EQ(maker.made, 1);
  EXPECT_EQ(maker.engine->proxyUrl(), "socks5://127.0.0.1:1080");
  EXPECT_EQ(maker.engine->volumes, std::vector<double>{0.25});
  EXPECT_EQ(maker.engine->loadedUrls, std::vector<std::string>{"http://radio.example/live"});
  EXPECT_TRUE(player.state().stable());

  // Later calls go to the same engine, and its reports come through.
  async::runUntilComplete(player.setVolume(0.5));
  async::runUntilComplete(player.load("http://radio.example/other"));
  maker.engine->pushState(false, ProcessingState::buffering);
  std::vector<PlaybackError> errors;
  Subscription failing =
      player.subscribeErrors([&](const PlaybackError& e) { errors.push_back(e); });
  maker.engine->pushError(-13, "gone");
  EXPECT_EQ(maker.made, 1);
  EXPECT_EQ(player.volume(), 0.5);
  EXPECT_EQ(player.state(), (PlayerState{false, ProcessingState::buffering}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "gone");
  EXPECT_EQ(states.front(), PlayerState{});
}

// Loads, stops, plays and settings that come while the worker makes the engine reach it in
// their order once it is there; only the newest load goes out, and a stop drops what waits.
TEST(DeferredAudioPlayerTest, CallsWhileTheEngineIsMadeReachItInOrder) {
  EngineMaker maker;
  maker.gate->close();
  DeferredAudioPlayer player(maker.factory());
  std::vector<PlayerState> states;
  Subscription watching = player.subscribeState([&](const PlayerState& s) { states.push_back(s); });

  player.setProxy(HttpProxy::parse("socks5://127.0.0.1:1080"));
  auto first = startTask(player.load("http://radio.example/one"));
  EXPECT_TRUE(player.engineStarting());
  async::runUntilComplete(player.setVolume(0.25));  // does not wait for the engine
  auto second = startTask(player.load("http://radio.example/two"));
  ASSERT_TRUE(runMainLoopUntil([&] { return first->done; }));
  EXPECT_TRUE(first->failedWith<PlayerInterruptedError>());
  EXPECT_FALSE(second->done);

  async::runUntilComplete(player.stop());
  ASSERT_TRUE(runMainLoopUntil([&] { return second->done; }));
  EXPECT_TRUE(second->failedWith<PlayerInterruptedError>());
  EXPECT_EQ(player.state(), PlayerState{});

  auto third = startTask(player.load("http://radio.example/three"));
  auto playing = startTask(player.play());
  // A newer load takes the older one's place; the play asked for in between stays.
  auto fourth = startTask(player.load("http://radio.example/four"));
  player.setProxy(std::nullopt);  // after the load: the load keeps the proxy it came with
  ASSERT_TRUE(runMainLoopUntil([&] { return third->done; }));
  EXPECT_TRUE(third->failedWith<PlayerInterruptedError>());
  EXPECT_EQ(player.state(), (PlayerState{true, ProcessingState::loading}));
  EXPECT_FALSE(player.engineStarted());

  maker.gate->open();
  ASSERT_TRUE(runMainLoopUntil([&] { return fourth->done && playing->done; }));
  EXPECT_FALSE(fourth->error);
  EXPECT_FALSE(playing->error);
  ASSERT_EQ(maker.made, 1);
  EXPECT_EQ(maker.engine->calls,
            (std::vector<std::string>{"setVolume 0.25", "setProxy socks5://127.0.0.1:1080",
                                      "load http://radio.example/four", "play", "setProxy none"}));
  // Never the fresh engine's idle state between "loading" and the engine's own.
  const std::vector<PlayerState> seen = {{},
                                         {false, ProcessingState::loading},
                                         {},
                                         {false, ProcessingState::loading},
                                         {true, ProcessingState::loading},
                                         {true, ProcessingState::ready}};
  EXPECT_EQ(states, seen);
}

// Destroyed or disposed while its engine is made: what waits is interrupted at once, and the
// engine that comes later is released on the main loop (the real one must not end elsewhere).
TEST(DeferredAudioPlayerTest, AnEngineThatComesAfterThePlayerWentIsReleased) {
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "disposed");
    EngineMaker maker;
    maker.gate->close();
    auto player = std::make_unique<DeferredAudioPlayer>(maker.factory());
    auto loading = startTask(player->load("http://radio.example/live"));
    auto playing = startTask(player->play());
    if (destroy) {
      player.reset();
    } else {
      player->dispose();
      EXPECT_EQ(player->state(), PlayerState{});
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return loading->done && playing->done; }));
    EXPECT_TRUE(loading->failedWith<PlayerInterruptedError>());
    EXPECT_TRUE(playing->failedWith<PlayerInterruptedError>());

    maker.gate->open();
    ASSERT_TRUE(runMainLoopUntil([&] { return maker.ends->count() == 1; }));
    EXPECT_EQ(maker.ends->threads[0], std::this_thread::get_id());
    if (player) {
      EXPECT_FALSE(player->engineStarted());
      EXPECT_THROW(async::runUntilComplete(player->load("http://radio.example/live")), StateError);
    }
  }
}

TEST(DeferredAudioPlayerTest, AFailingEngineFailsTheLoadAndIsTriedAgainOnTheNext) {
  int attempts = 0;
  DeferredAudioPlayer player([&]() -> std::unique_ptr<AudioPlayer> {
    ++attempts;
    throw StateError("no engine today");
  });
  for (int i = 0; i < 2; ++i) {
    // A play that waits with the load fails with it.
    auto loading = startTask(player.load("http://radio.example/live"));
    auto playing = startTask(player.play());
    auto pausing = startTask(player.pause());
    ASSERT_TRUE(runMainLoopUntil([&] { return loading->done && playing->done && pausing->done; }));
    for (const auto& failed : {loading, playing}) {
      if (!failed->error) {
        ADD_FAILURE() << "it succeeded without an engine";
        continue;
      }
      try {
        std::rethrow_exception(failed->error);
      } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "no engine today");
      } catch (...) {
        ADD_FAILURE() << "not the engine's failure";
      }
    }
    EXPECT_FALSE(pausing->error);
    EXPECT_EQ(player.state(), PlayerState{});
  }
  EXPECT_EQ(attempts, 2);
  EXPECT_FALSE(player.engineStarting());
}

TEST(DeferredAudioPlayerTest, DisposedItRefusesEverythingAndNeverMakesAnEngine) {
  EngineMaker maker;
  DeferredAudioPlayer player(maker.factory());
  player.dispose();
  player.dispose();
  EXPECT_THROW(async::runUntilComplete(player.load("http://radio.example/live")), StateError);
  EXPECT_THROW(async::runUntilComplete(player.setVolume(0.5)), StateError);
  EXPECT_EQ(maker.made, 0);

  DeferredAudioPlayer started(maker.factory());
  async::runUntilComplete(started.load("http://radio.example/live"));
  started.dispose();
  EXPECT_TRUE(maker.engine->disposed);
  EXPECT_THROW(async::runUntilComplete(started.play()), StateError);
}

TEST(DeferredAudioPlayerTest, AVolumeOutOfRangeIsRefusedBeforeAnEngineExists) {
  EngineMaker maker;
  DeferredAudioPlayer player(maker.factory());
  for (double bad : {-0.1, 1.5, std::nan("")}) {
    EXPECT_THROW(async::runUntilComplete(player.setVolume(bad)), ArgumentError) << bad;
  }
  EXPECT_EQ(player.volume(), 1.0);
  EXPECT_EQ(maker.made, 0);
}

}  // namespace
}  // namespace tavirel
