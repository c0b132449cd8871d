// A station's server dying in the middle of playback, with the real libmpv player (no sound
// device) and the controller's reconnect timers on a virtual clock: the drop is announced,
// each reconnect meets the dead server, the listener is told it was given up, every failure
// is logged, and the next station plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/real_player_controller.h"
#include "tests/support/test_media.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

TEST(PlaybackFaultITest, AStationWhoseServerDiesIsRetriedThreeTimesThenGivenUp) {
  setLanguageOverride("en");
  const std::string tone = testing::makeMp3Tone(2, 64);
  auto dying = std::make_unique<testing::RawServer>(
      "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + tone,
      testing::RawServer::Then::kHold);
  testing::LoopbackServer healthy;
  testing::ServerReply live;
  live.headers = {{"Content-Type", "audio/mpeg"}};
  live.pieces = std::vector<std::string>(30, tone);
  live.pieceInterval = 1s;
  healthy.route("/live.mp3", live);

  testing::VirtualClock clock;
  testing::RealPlayerController real(clock);
  RadioController& controller = real.controller();
  MpvAudioPlayer* player = &real.player();
  const Station station = testing::RealPlayerController::station("dying", dying->url("/live.mp3"));
  async::runUntilComplete(controller.play(station, {station}));
  ASSERT_TRUE(player->state().stable());

  dying.reset();
  auto messageHas = [&](const std::string& part) {
    return testing::runMainLoopUntil(
        [&] { return controller.message().value_or("").find(part) != std::string::npos; }, 30s);
  };
  ASSERT_TRUE(messageHas("(1/3)")) << controller.message().value_or("");
  EXPECT_EQ(controller.message(), "Stream interrupted (1000). Reconnecting in 2s (1/3).");
  clock.advance(2s);
  ASSERT_TRUE(messageHas("(2/3)")) << controller.message().value_or("");
  EXPECT_EQ(controller.message(), "Stream interrupted (retry_load). Reconnecting in 4s (2/3).");
  clock.advance(4s);
  ASSERT_TRUE(messageHas("(3/3)")) << controller.message().value_or("");
  clock.advance(8s);
  ASSERT_TRUE(messageHas("Reconnection failed")) << controller.message().value_or("");
  EXPECT_THAT(*controller.message(),
              MatchesRegex("Stream interrupted \\(retry_load\\): .+\\. Reconnection failed; "
                           "retry or switch stations\\."));
  EXPECT_FALSE(controller.wantsPlayback());
  EXPECT_EQ(controller.currentStation()->id(), "dying");
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return player->processingState() == ProcessingState::idle; }));

  std::vector<std::string> codes;
  std::ifstream log(controller.playbackErrorLog().file());
  for (std::string line; std::getline(log, line);) {
    codes.push_back(nlohmann::ordered_json::parse(line)["code"].get<std::string>());
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"1000", "retry_load", "retry_load", "retry_load"}));

  // Given up on one station, the player plays the next.
  const Station next = testing::RealPlayerController::station("healthy", healthy.url("/live.mp3"));
  async::runUntilComplete(controller.play(next, {next}));
  EXPECT_TRUE(player->state().stable());
  EXPECT_TRUE(controller.wantsPlayback());
  EXPECT_FALSE(controller.message());
  setLanguageOverride("system");
}

}  // namespace
}  // namespace tavirel
