// The controller with the real libmpv player (no sound device) and the real clock: a station
// whose stream drops in the middle of playback is reconnected and plays again.
#include <gtest/gtest.h>

#include <glib.h>

#include "app/audio_player_factory.h"
#include "app/controller/controller.h"
#include "app/platform/audio/mpv_audio_player.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/memory_preference_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_paths.h"
#include "tests/support/test_cloud.h"
#include "tests/support/test_media.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;

TEST(ControllerReconnectITest, AStreamThatDropsMidPlayIsReconnected) {
  initializeDesktopAudio();
  testing::TempPaths paths;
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
  testing::TestCloud cloud;
  testing::MemoryPreferenceStore store;
  MpvAudioPlayer* player = nullptr;
  RadioController controller(cloud.makeApi(clock),
                             ControllerServices{clock, store, paths, [&] {
                                                  auto made = std::make_unique<MpvAudioPlayer>(
                                                      MpvAudioPlayer::Options{"null"});
                                                  player = made.get();
                                                  return made;
                                                }});
  auto station = Station::fromJson({{"id", "s"},
                                    {"name", "Drop"},
                                    {"country_code", "DE"},
                                    {"stream_url", server.url("/stream.mp3")},
                                    {"language", nlohmann::ordered_json::array()},
                                    {"tags", nlohmann::ordered_json::array()}});
  async::runUntilComplete(controller.play(station, {station}));
  EXPECT_TRUE(player->state().stable());

  // The drop is reported, a reconnect is announced, and playback comes back.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller.message().has_value(); }, 30s));
  EXPECT_NE(controller.message()->find("(1/3)"), std::string::npos) << *controller.message();
  ASSERT_TRUE(
      testing::runMainLoopUntil([&] { return connections >= 2 && player->state().stable(); }, 30s));
  EXPECT_TRUE(controller.wantsPlayback());
  EXPECT_FALSE(controller.message().has_value());
  controller.dispose();
}

}  // namespace
}  // namespace tavirel
