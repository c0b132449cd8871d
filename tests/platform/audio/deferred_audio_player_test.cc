#include "app/platform/audio/deferred_audio_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scripted_audio_player.h"

namespace tavirel {
namespace {

using testing::ScriptedAudioPlayer;

// Counts the engines made and keeps a view of the last one.
struct EngineMaker {
  int made = 0;
  ScriptedAudioPlayer* engine = nullptr;

  DeferredAudioPlayer::EngineFactory factory() {
    return [this] {
      ++made;
      auto player = std::make_unique<ScriptedAudioPlayer>();
      engine = player.get();
      return player;
    };
  }
};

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

TEST(DeferredAudioPlayerTest, AFailingEngineFailsTheLoadAndIsTriedAgainOnTheNext) {
  int attempts = 0;
  DeferredAudioPlayer player([&]() -> std::unique_ptr<AudioPlayer> {
    ++attempts;
    throw StateError("no engine today");
  });
  for (int i = 0; i < 2; ++i) {
    try {
      async::runUntilComplete(player.load("http://radio.example/live"));
      ADD_FAILURE() << "loading without an engine succeeded";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), "no engine today");
    }
  }
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(player.state(), PlayerState{});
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
