/*
 * Exercises the controller's life from construction through start-up and station lookups to
 * disposal, against a test cloud, a virtual clock and a scripted player. The lookup tests follow
 * one path: adopt a state that refers to stations, script the cloud's answers, run hydrate, then
 * compare the requests sent with the stations kept. Answers have to be scripted before the run
 * that needs them. Failures are told apart by kind: start-up survives a dead network, while
 * hydrate passes on what it cannot work around.
 */
#include "app/controller/controller.h"

#include <gtest/gtest.h>

#include "tests/support/controller_fixture.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::ControllerTest;
using testing::stateReferring;
using testing::stationJson;

// Nothing but construction has happened yet, so any read, request or player call counted here
// would come from the constructor.
TEST_F(ControllerTest, ConstructionReadsNothingAndSendsNothing) {
  EXPECT_EQ(store_.reads, 0);
  EXPECT_EQ(store_.writes, 0);
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(player_->calls.empty());
  EXPECT_FALSE(controller_->ready());
  EXPECT_EQ(controller_->state(), emptyState());
  // No timer runs before a feature needs one.
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(ControllerTest, InitializeEndsReadyAndNotifiesAroundItsSteps) {
  std::vector<std::pair<bool, bool>> seen;  // (initializing, catalogueLoading) per notification
  auto listening = controller_->addListener(
      [&] { seen.emplace_back(controller_->initializing(), controller_->catalogueLoading()); });
  run(controller_->initialize());
  EXPECT_TRUE(controller_->ready());
  EXPECT_FALSE(controller_->initializing());
  EXPECT_FALSE(controller_->catalogueLoading());
  // Fatal on purpose: front() and back() below must not be called on an empty vector.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), std::make_pair(true, true));
  // The cached catalogue can show before the account step ends start-up.
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(true, false)), seen.end());
  EXPECT_EQ(seen.back(), std::make_pair(false, false));
  EXPECT_FALSE(controller_->message());
}

TEST_F(ControllerTest, InitializeNeverFailsWithTheNetworkDown) {
  // Stopped before start-up, so that each request initialize sends fails; it still has to finish
  // and report ready.
  cloud_.stop();
  run(controller_->initialize());
  EXPECT_TRUE(controller_->ready());
  EXPECT_FALSE(controller_->initializing());
}

TEST_F(ControllerTest, InitializeRemovesRetiredData) {
  // The nested folder makes the removal prove itself recursive, because a plain remove fails on a
  // directory that is not empty.
  std::filesystem::create_directories(paths_.dataDirectory() / "stt-models" / "nested");
  store_.values["stt_active_model_id"] = "tiny";
  run(controller_->initialize());
  EXPECT_FALSE(std::filesystem::exists(paths_.dataDirectory() / "stt-models"));
  EXPECT_FALSE(store_.values.count("stt_active_model_id"));
}

TEST_F(ControllerTest, HydrateAsksOnceForUnknownStationsInReferenceOrder) {
  const std::string logo = "12/known.png";
  // "f1" stands in two lists but is asked for once. The ids keep the order of their first mention
  // across the lists: f1, known, r1, a1.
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
  // "r1" was asked for but is absent from the reply; it stays unknown and hydrate does not fail
  // over it.
  EXPECT_FALSE(stations.count("r1"));
  EXPECT_EQ(controller_->artwork().at("known")[1], logo);

  // Everything referenced now known with a logo or asked for: a second hydrate of only
  // stations with logos sends nothing.
  cloud_.clearRequests();
  // "a1" received its logo with the first reply, so neither station needs asking for now.
  controller_->adoptState(stateReferring({"known", "a1"}, {}, {}), 4);
  run(controller_->hydrate());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(ControllerTest, HydrateFallsBackToOneRequestPerStationWithoutBatch) {
  // The slash in "we/ird" would split the path in two if the id were not encoded.
  controller_->adoptState(stateReferring({"a", "gone", "we/ird"}, {}, {}), 1);
  cloud_.answerApi("POST", "stations/batch", CloudAnswer::error(404, "Not found", "not_found"));
  cloud_.answerApi("GET", "stations/a", CloudAnswer::json(200, stationJson("a")));
  // The server records paths decoded: the id was sent as one segment, "we%2Fird".
  cloud_.answerApi("GET", "stations/we*", CloudAnswer::json(200, stationJson("we/ird")));
  run(controller_->hydrate());
  std::vector<std::string> paths;
  for (const auto& r : cloud_.requests()) paths.push_back(r.method + " " + r.path);
  // The batch is tried first. After its 404 the stations are fetched in reference order, and
  // "gone", for which no answer is scripted, does not stop the one after it.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"POST /api/v1/stations/batch", "GET /api/v1/stations/a",
                                      "GET /api/v1/stations/gone", "GET /api/v1/stations/we/ird"}));
  EXPECT_TRUE(controller_->stations().count("a"));
  EXPECT_TRUE(controller_->stations().count("we/ird"));
  EXPECT_FALSE(controller_->stations().count("gone"));
}

TEST_F(ControllerTest, HydrateFailuresPropagateAndStoreNothing) {
  controller_->adoptState(stateReferring({"a", "b"}, {}, {}), 1);
  // The 7 is not a station, so the whole reply is refused. The valid "a" before it must not be
  // stored either, which means the items are checked before any is kept.
  cloud_.answerApi("POST", "stations/batch",
                   CloudAnswer::json(200, {{"items", {stationJson("a"), 7}}}));
  try {
    run(controller_->hydrate());
    FAIL() << "hydrate should fail";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid station batch response");
  }
  EXPECT_TRUE(controller_->stations().empty());

  // Only a 404 means there is no batch request to use. A 500 is a real failure and starts no
  // single requests.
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
  // Player changes reach the playback listeners only, which is why the main counter is still 0 at
  // the end.
  player_->pushState(true, ProcessingState::ready);
  EXPECT_EQ(playback, 1);

  controller_->dispose();
  EXPECT_TRUE(player_->disposed);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
  // Called directly on the disposed controller: the listener is still held in this scope, but must
  // not be reached.
  controller_->notifyListeners();
  player_->pushState(false, ProcessingState::idle);
  // An hour is ample for any timer left behind to fire and show up in the counters.
  clock_.advance(3600s);
  EXPECT_EQ(main, 0);
  EXPECT_EQ(playback, 1);
}

}  // namespace
}  // namespace tavirel
