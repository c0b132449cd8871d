#include "app/audio_player_factory.h"

#include <gtest/gtest.h>

#include "app/platform/audio/audio_engine_module.h"
#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

// An engine that cannot start must not end the program: the stand-in keeps it running and
// every attempt to play says why there is no sound.
TEST(AudioPlayerFactoryTest, AnEngineThatCannotStartGivesAPlayerThatSaysWhy) {
  std::unique_ptr<AudioPlayer> player = audioPlayerOrStandIn(
      []() -> std::unique_ptr<AudioPlayer> { throw StateError("no engine today"); });
  ASSERT_TRUE(player);
  for (auto attempt : {+[](AudioPlayer& p) { return p.load("https://radio.example/live"); },
                       +[](AudioPlayer& p) { return p.play(); }}) {
    try {
      async::runUntilComplete(attempt(*player));
      ADD_FAILURE() << "playing without an engine succeeded";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), "The audio engine is not available: no engine today");
    }
  }
  async::runUntilComplete(player->stop());
  async::runUntilComplete(player->setVolume(0.5));
  EXPECT_EQ(player->volume(), 0.5);
  EXPECT_EQ(player->state(), PlayerState{});
}

// The engine is made on the first play; when it cannot be, that play fails with the reason
// (not the start), and so does every later one without trying again.
TEST(AudioPlayerFactoryTest, AnEngineThatCannotStartFailsTheFirstPlayNotTheStart) {
  int attempts = 0;
  std::unique_ptr<AudioPlayer> player = deferredAudioPlayer([&]() -> std::unique_ptr<AudioPlayer> {
    ++attempts;
    throw StateError("no engine today");
  });
  async::runUntilComplete(player->setVolume(0.5));
  EXPECT_EQ(attempts, 0);
  for (int play = 0; play < 2; ++play) {
    try {
      async::runUntilComplete(player->load("https://radio.example/live"));
      ADD_FAILURE() << "playing without an engine succeeded";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), "The audio engine is not available: no engine today");
    }
  }
  EXPECT_EQ(attempts, 1);
}

// The module is loaded off the main loop, and a missing one fails the play with the loader's
// reason, through the stand-in, as when it was loaded on the main loop.
TEST(AudioPlayerFactoryTest, AMissingEngineModuleFailsThePlayWithTheLoadersReason) {
  std::unique_ptr<AudioPlayer> player =
      deferredAudioPlayer([] { return loadAudioEngine("/nonexistent/libtavirel-audio.so"); });
  try {
    async::runUntilComplete(player->load("https://radio.example/live"));
    ADD_FAILURE() << "playing without an engine succeeded";
  } catch (const StateError& e) {
    EXPECT_TRUE(e.message().starts_with(
        "The audio engine is not available: The audio engine module could not be loaded: "
        "/nonexistent/libtavirel-audio.so: "))
        << e.message();
  }
  EXPECT_EQ(player->state(), PlayerState{});
}

// A missing or foreign module is an engine that cannot start, with the loader's reason.
TEST(AudioPlayerFactoryTest, AnEngineModuleThatCannotBeLoadedSaysWhy) {
  for (const char* module : {"/nonexistent/libtavirel-audio.so", "libc.so.6"}) {
    try {
      loadAudioEngine(module);
      ADD_FAILURE() << module << " gave an engine";
    } catch (const StateError& e) {
      EXPECT_NE(e.message().find("The audio engine module"), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace tavirel
