#include "app/audio_player_factory.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavirel
