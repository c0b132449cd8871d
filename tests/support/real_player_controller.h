// A controller over the real libmpv player (null audio output), with the test cloud,
// in-memory preferences and temporary paths; the clock is the test's (real or virtual).
#pragma once

#include <memory>
#include <string>

#include "app/audio_player_factory.h"
#include "app/controller/controller.h"
#include "app/platform/audio/mpv_audio_player.h"
#include "tests/support/memory_preference_store.h"
#include "tests/support/temp_paths.h"
#include "tests/support/test_cloud.h"

namespace tavirel::testing {

class RealPlayerController {
 public:
  explicit RealPlayerController(Clock& clock) {
    initializeDesktopAudio();
    controller_ = std::make_unique<RadioController>(
        cloud_.makeApi(clock), ControllerServices{clock, store_, paths_, [this] {
                                                    auto made = std::make_unique<MpvAudioPlayer>(
                                                        MpvAudioPlayer::Options{"null"});
                                                    player_ = made.get();
                                                    return made;
                                                  }});
  }
  ~RealPlayerController() { controller_->dispose(); }

  RadioController& controller() { return *controller_; }
  MpvAudioPlayer& player() { return *player_; }

  // A station record that plays `url`.
  static Station station(const std::string& id, const std::string& url) {
    return Station::fromJson({{"id", id},
                              {"name", "Station " + id},
                              {"country_code", "DE"},
                              {"stream_url", url},
                              {"language", nlohmann::ordered_json::array()},
                              {"tags", nlohmann::ordered_json::array()}});
  }

 private:
  TestCloud cloud_;
  MemoryPreferenceStore store_;
  TempPaths paths_;
  MpvAudioPlayer* player_ = nullptr;
  std::unique_ptr<RadioController> controller_;
};

}  // namespace tavirel::testing
