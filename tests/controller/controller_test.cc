#include "app/controller/controller.h"

#include <gtest/gtest.h>

#include "tests/support/main_loop_wait.h"
#include "tests/support/memory_preference_store.h"
#include "tests/support/scripted_audio_player.h"
#include "tests/support/temp_paths.h"
#include "tests/support/test_cloud.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;

// A preference store that counts what is asked of it.
class CountingStore : public testing::MemoryPreferenceStore {
 public:
  std::optional<std::string> get(const std::string& key) const override {
    ++reads;
    return MemoryPreferenceStore::get(key);
  }
  bool contains(const std::string& key) const override {
    ++reads;
    return MemoryPreferenceStore::contains(key);
  }
  bool set(const std::string& key, const std::string& value) override {
    ++writes;
    return MemoryPreferenceStore::set(key, value);
  }
  mutable int reads = 0;
  int writes = 0;
};

ordered_json stationJson(const std::string& id, const std::string& logo = "") {
  return {{"id", id},           {"name", "Station " + id},      {"country_code", "DE"},
          {"favicon", ""},      {"local_favicon", logo},        {"stream_url", "http://s/" + id},
          {"language", {"de"}}, {"tags", ordered_json::array()}};
}

ordered_json stateReferring(std::vector<std::string> favorites, std::vector<std::string> recent,
                            std::vector<std::string> alarms) {
  ordered_json state = emptyState();
  for (const auto& id : favorites) {
    state["favorites"].push_back(
        {{"stationId", id}, {"addedAt", 1}, {"groupId", "default"}, {"playSeconds", 0}});
  }
  for (const auto& id : recent) state["recent"].push_back({{"stationId", id}, {"playedAt", 1}});
  for (const auto& id : alarms) {
    state["alarms"].push_back({{"stationId", id}, {"type", "weekly"}, {"weekdays", {1}}});
  }
  return state;
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    auto player = std::make_unique<testing::ScriptedAudioPlayer>();
    player_ = player.get();
    controller_ = std::make_unique<RadioController>(
        cloud_.makeApi(clock_),
        ControllerServices{clock_, store_, paths_, [&player]() -> std::unique_ptr<AudioPlayer> {
                             return std::move(player);
                           }});
  }

  template <typename T>
  T run(async::Task<T> task) {
    return async::runUntilComplete(std::move(task));
  }

  testing::VirtualClock clock_;
  testing::TestCloud cloud_;
  CountingStore store_;
  testing::TempPaths paths_;
  testing::ScriptedAudioPlayer* player_ = nullptr;
  std::unique_ptr<RadioController> controller_;
};

TEST_F(ControllerTest, ConstructionReadsNothingAndSendsNothing) {
  EXPECT_EQ(store_.reads, 0);
  EXPECT_EQ(store_.writes, 0);
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(player_->calls.empty());
  EXPECT_FALSE(controller_->ready());
  EXPECT_EQ(controller_->state(), emptyState());
  EXPECT_EQ(clock_.pendingTimers(), 3u);
}

TEST_F(ControllerTest, InitializeEndsReadyAndNotifiesAroundItsSteps) {
  std::vector<std::pair<bool, bool>> seen;  // (initializing, catalogueLoading) per notification
  auto listening = controller_->addListener(
      [&] { seen.emplace_back(controller_->initializing(), controller_->catalogueLoading()); });
  run(controller_->initialize());
  EXPECT_TRUE(controller_->ready());
  EXPECT_FALSE(controller_->initializing());
  EXPECT_FALSE(controller_->catalogueLoading());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), std::make_pair(true, true));
  EXPECT_EQ(seen[1], std::make_pair(true, false));  // cached catalogue can show now
  EXPECT_EQ(seen.back(), std::make_pair(false, false));
  EXPECT_FALSE(controller_->message());
}

TEST_F(ControllerTest, InitializeNeverFailsWithTheNetworkDown) {
  cloud_.stop();
  run(controller_->initialize());
  EXPECT_TRUE(controller_->ready());
  EXPECT_FALSE(controller_->initializing());
}

TEST_F(ControllerTest, InitializeRemovesRetiredData) {
  std::filesystem::create_directories(paths_.dataDirectory() / "stt-models" / "nested");
  store_.values["stt_active_model_id"] = "tiny";
  run(controller_->initialize());
  EXPECT_FALSE(std::filesystem::exists(paths_.dataDirectory() / "stt-models"));
  EXPECT_FALSE(store_.values.count("stt_active_model_id"));
}

TEST_F(ControllerTest, HydrateAsksOnceForUnknownStationsInReferenceOrder) {
  const std::string logo = "12/known.png";
  controller_->adoptState(stateReferring({"f1", "known"}, {"r1", "f1"}, {"a1"}), 3);
  // "known" has a logo already; "extra" is not referenced and is dropped from the reply.
  cloud_.answerApi(
      "POST", "stations/batch",
      CloudAnswer::json(200, {{"items",
                               {stationJson("known", logo), stationJson("f1"),
                                stationJson("a1", "ab/" + std::string(64, 'c') + ".webp"),
                                stationJson("extra")}}}));
  run(controller_->hydrate());
  ASSERT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(cloud_.lastRequest().json(), (ordered_json{{"ids", {"f1", "known", "r1", "a1"}}}));
  const auto& stations = controller_->stations();
  EXPECT_TRUE(stations.count("f1"));
  EXPECT_TRUE(stations.count("a1"));
  EXPECT_FALSE(stations.count("extra"));
  EXPECT_FALSE(stations.count("r1"));
  EXPECT_EQ(controller_->artwork().at("known")[1], logo);

  // Everything referenced now known with a logo or asked for: a second hydrate of only
  // stations with logos sends nothing.
  cloud_.clearRequests();
  controller_->adoptState(stateReferring({"known", "a1"}, {}, {}), 4);
  run(controller_->hydrate());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ControllerTest, HydrateFallsBackToOneRequestPerStationWithoutBatch) {
  controller_->adoptState(stateReferring({"a", "gone", "we/ird"}, {}, {}), 1);
  cloud_.answerApi("POST", "stations/batch", CloudAnswer::error(404, "Not found", "not_found"));
  cloud_.answerApi("GET", "stations/a", CloudAnswer::json(200, stationJson("a")));
  // The server records paths decoded: the id was sent as one segment, "we%2Fird".
  cloud_.answerApi("GET", "stations/we*", CloudAnswer::json(200, stationJson("we/ird")));
  run(controller_->hydrate());
  std::vector<std::string> paths;
  for (const auto& r : cloud_.requests()) paths.push_back(r.method + " " + r.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"POST /api/v1/stations/batch", "GET /api/v1/stations/a",
                                      "GET /api/v1/stations/gone", "GET /api/v1/stations/we/ird"}));
  EXPECT_TRUE(controller_->stations().count("a"));
  EXPECT_TRUE(controller_->stations().count("we/ird"));
  EXPECT_FALSE(controller_->stations().count("gone"));
}

TEST_F(ControllerTest, HydrateFailuresPropagateAndStoreNothing) {
  controller_->adoptState(stateReferring({"a", "b"}, {}, {}), 1);
  cloud_.answerApi("POST", "stations/batch",
                   CloudAnswer::json(200, {{"items", {stationJson("a"), 7}}}));
  try {
    run(controller_->hydrate());
    FAIL() << "hydrate should fail";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid station batch response");
  }
  EXPECT_TRUE(controller_->stations().empty());

  cloud_.answerApi("POST", "stations/batch", CloudAnswer::error(500, "boom", ""));
  EXPECT_THROW(run(controller_->hydrate()), ApiException);

  // In the one-by-one fallback, failures other than 404 end hydrate.
  cloud_.answerApi("POST", "stations/batch", CloudAnswer::error(404, "Not found", ""));
  cloud_.answerApi("GET", "stations/a", CloudAnswer::error(503, "down", ""));
  EXPECT_THROW(run(controller_->hydrate()), ApiException);
}

TEST_F(ControllerTest, AfterDisposeNothingNotifiesAndNoTimerFires) {
  int main = 0;
  int playback = 0;
  auto a = controller_->addListener([&] { ++main; });
  auto b = controller_->playbackUi().addListener([&] { ++playback; });
  player_->pushState(true, ProcessingState::ready);
  EXPECT_EQ(playback, 1);

  controller_->dispose();
  EXPECT_TRUE(player_->disposed);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  controller_->notifyListeners();
  player_->pushState(false, ProcessingState::idle);
  clock_.advance(3600s);
  EXPECT_EQ(main, 0);
  EXPECT_EQ(playback, 1);
}

}  // namespace
}  // namespace tavirel
