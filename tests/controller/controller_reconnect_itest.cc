// The controller with the real libmpv player (no sound device) and the real clock: a station
// whose stream drops in the middle of playback is reconnected and plays again.
#include <gtest/gtest.h>

#include <glib.h>

#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/real_player_controller.h"
#include "tests/support/test_media.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;

TEST(ControllerReconnectITest, AStreamThatDropsMidPlayIsReconnected) {
  const std::string tone = testing::makeMp3Tone(2, 64);

  // The first connection carries two seconds of audio and ends; later ones are live.
  testing::LoopbackServer server;
  int connections = 0;
  server.route("/stream.mp3", [&](const testing::ReceivedRequest&) {
    testing::ServerReply reply;
    reply.headers = {{"Content-Type", "audio/mpeg"}};
    if (++connections == 1) {
      reply.pieces = {tone};
    } else {
      reply.pieces = std::vector<std::string>(30, tone);
      reply.pieceInterval = 1s;
    }
    return reply;
  });

  GLibClock clock;
  testing::RealPlayerController real(clock);
  RadioController& controller = real.controller();
  MpvAudioPlayer* player = &real.player();
  const Station station = testing::RealPlayerController::station("s", server.url("/stream.mp3"));
  async::runUntilComplete(controller.play(station, {station}));
  EXPECT_TRUE(player->state().stable());

  // The drop is reported, a reconnect is announced, and playback comes back.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller.message().has_value(); }, 30s));
  EXPECT_NE(controller.message()->find("(1/3)"), std::string::npos) << *controller.message();
  ASSERT_TRUE(
      testing::runMainLoopUntil([&] { return connections >= 2 && player->state().stable(); }, 30s));
  EXPECT_TRUE(controller.wantsPlayback());
  EXPECT_FALSE(controller.message().has_value());
}

}  // namespace
}  // namespace tavirel
