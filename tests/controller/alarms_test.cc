// The alarms part through the controller, signed in to the test cloud, on the virtual clock
// (in UTC): ring times, lateness, edits, the volume ramp and the China workday set.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/platform/base/json_decode.h"
#include "tests/support/account_cloud.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/time_zone.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;

// The virtual clock starts at 2027-01-01T00:00:00Z, a Friday.
const WallTime kStart{std::chrono::seconds(1798761600)};

// Signs a controller in with a chosen list of alarms, moves the virtual clock, and checks the
// scheduled ring times and what the player was told to load. The alarms built here ring on all
// seven weekdays unless told otherwise; signIn() puts them into the cloud's state before the
// login, so they arrive with it. Advancing the clock only makes a ring due, while loading the
// station finishes on the main loop, so a check for a ring goes through waitForLoads(). The
// workday tests add a download and its saved copy in store_, which decide when a chinaWorkday
// alarm may ring.
ordered_json alarm(const std::string& id, const std::string& time, bool on = true,
                   ordered_json weekdays = {1, 2, 3, 4, 5, 6, 7}) {
  return {{"id", id},     {"stationId", "a"}, {"type", "weekly"}, {"weekdays", weekdays},
          {"time", time}, {"enabled", on}};
}

class AlarmsTest : public testing::ControllerTest {
 protected:
  AlarmsTest() {
    setLanguageOverride("en");
    ordered_json items = ordered_json::array();
    for (const char* id : {"a", "b"}) items.push_back(testing::stationJson(id));
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", ordered_json::array()}}));
    // Stations a and b are served by the list and by the batch request alike, so an alarm can find
    // its station whichever way the controller asks.
    cloud_.answerApi("GET", "stations", CloudAnswer::json(200, {{"items", items}, {"total", 2}}));
    cloud_.answerApi("POST", "stations/batch", CloudAnswer::json(200, {{"items", items}}));
    run(controller_->initialize());
    run(controller_->search({{"q", "x"}}));
  }
  ~AlarmsTest() override { setLanguageOverride("system"); }

  // Settings are merged key by key, so those a test does not name keep the test cloud's values.
  void signIn(ordered_json alarms, ordered_json settings = ordered_json::object()) {
    account_.state["alarms"] = std::move(alarms);
    for (auto& [key, value] : settings.items()) account_.state["settings"][key] = value;
    run(controller_->login("ana@example.org", "password1"));
    settle();
  }
  // Lets the exchanges that a change started finish (passes without workdays run at once).
  void settle() {
    // A failed ASSERT returns from this helper only; the calling test goes on to its next line.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return !controller_->syncing(); }));
  }
  // Waits for at least n loads. A test that must rule out an extra ring compares loads() itself.
  void waitForLoads(int n) {
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return loads() >= n; })) << loads();
  }
  void change(std::function<void(ordered_json&)> edit) {
    run(controller_->mutate(std::move(edit)));
    settle();
  }
  // Gives no value for an alarm that is not scheduled, which keeps that case apart from a wrong
  // time.
  std::optional<WallTime> next(const std::string& id) {
    const auto& times = controller_->nextAlarmTimes();
    const auto found = times.find(id);
    if (found == times.end()) return std::nullopt;
    return found->second;
  }
  // Counts the log entries that begin with "load " since the player was made, so the number adds
  // up over a whole test.
  int loads() {
    int n = 0;
    for (const auto& call : player_->calls) n += call.rfind("load ", 0) == 0;
    return n;
  }

  // Alarm times are local: "00:05" equals kStart + 5min only in UTC. As a member, the zone is set
  // before the constructor body starts the controller.
  testing::ScopedTimeZone zone_{"UTC"};
  testing::AccountCloud account_{cloud_};
};

TEST_F(AlarmsTest, RingsWithinASecondAndMovesToTheNextDay) {
  signIn(ordered_json::array({alarm("x", "00:05"), alarm("off", "00:05", false)}));
  EXPECT_EQ(next("x"), kStart + 5min);
  EXPECT_FALSE(next("off")) << "a disabled alarm is not scheduled";

  // One second short of 00:05 nothing may load; the next second reaches the ring time exactly.
  clock_.advance(5min - 1s);
  EXPECT_EQ(loads(), 0);
  clock_.advance(1s);
  waitForLoads(1);
  EXPECT_NE(std::find(player_->calls.begin(), player_->calls.end(), "load http://s/a"),
            player_->calls.end());
  EXPECT_EQ(controller_->queue().size(), 1u);
  EXPECT_EQ(next("x"), kStart + 24h + 5min);

  // Switching the second one on schedules it for tomorrow (today's time has passed).
  change([](ordered_json& s) { s["alarms"][1]["enabled"] = true; });
  EXPECT_EQ(next("off"), kStart + 24h + 5min);
}

TEST_F(AlarmsTest, ALateRingIsSkippedAndAnEditRecomputesAtOnce) {
  signIn(ordered_json::array({alarm("x", "00:05")}));
  // 59 s late still rings.
  clock_.setWallTime(kStart + 5min + 58s);
  clock_.advance(1s);
  waitForLoads(1);

  // The machine slept through tomorrow's ring: a minute or more late is skipped.
  clock_.setWallTime(kStart + 24h + 5min + 3h);
  clock_.advance(1s);
  settle();
  // Still the one load from the first day: the missed ring is dropped, not made up for, and the
  // alarm moves on to the third day.
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(next("x"), kStart + 48h + 5min);

  // It is now just after 03:05 on the second day, so 23:59 is still ahead and the alarm comes back
  // from the third day to this one.
  change([](ordered_json& s) { s["alarms"][0]["time"] = "23:59"; });
  EXPECT_EQ(next("x"), kStart + 24h + 23h + 59min);
}

TEST_F(AlarmsTest, APassBetweenTheRingTimeAndTheCheckKeepsTheRing) {
  signIn(ordered_json::array({alarm("x", "00:05")}));
  // Half a second past the ring time, but no check has run yet. The pass started by
  // notifyListeners() must not move the alarm to tomorrow, or today's ring would be lost.
  clock_.setWallTime(kStart + 5min + 500ms);
  controller_->notifyListeners();
  settle();
  EXPECT_EQ(next("x"), kStart + 5min);
  clock_.advance(1s);
  waitForLoads(1);
}

TEST_F(AlarmsTest, AMalformedAlarmDoesNotHoldUpTheOthers) {
  // One entry is not an object and one has an unreadable time. Both are passed over without a
  // message, and the valid alarm after them is still scheduled.
  signIn(ordered_json::array({42, alarm("bad", "7h30"), alarm("x", "00:05")}));
  EXPECT_FALSE(next("bad"));
  EXPECT_EQ(next("x"), kStart + 5min);
  EXPECT_FALSE(controller_->message().has_value());
}

TEST_F(AlarmsTest, TheRampRaisesTheVolumeAndAManualPlayRestoresIt) {
  signIn(ordered_json::array({alarm("x", "00:05")}), {{"alarmFadeEnabled", true}});
  clock_.advance(5min);
  waitForLoads(1);
  EXPECT_DOUBLE_EQ(player_->volume(), 0.1);
  // The checked values lie on a straight line from 0.1 to 0.7 over 180 s: after 30 s it is 0.1 +
  // 0.6 * 30 / 180 = 0.2.
  clock_.advance(30s);
  EXPECT_DOUBLE_EQ(player_->volume(), 0.2);
  clock_.advance(150s);
  EXPECT_DOUBLE_EQ(player_->volume(), 0.7);
  EXPECT_FALSE(controller_->alarmFadeRunning());

  // A second ramped alarm keeps the volume saved before the first.
  run(controller_->playAlarm(controller_->stations().at("b")));
  EXPECT_DOUBLE_EQ(player_->volume(), 0.1);
  EXPECT_TRUE(controller_->alarmFadeRunning());
  run(controller_->play(controller_->stations().at("a"), {}));
  // 1.0 is the volume from before the first alarm. Saving it again at the second alarm would have
  // brought back 0.7, where the first ramp ended.
  EXPECT_DOUBLE_EQ(player_->volume(), 1.0);
  EXPECT_FALSE(controller_->alarmFadeRunning());

  // Start equal to end: that volume, and no ramp.
  change([](ordered_json& s) { s["settings"]["alarmFadeStart"] = 70; });
  run(controller_->playAlarm(controller_->stations().at("b")));
  EXPECT_DOUBLE_EQ(player_->volume(), 0.7);
  EXPECT_FALSE(controller_->alarmFadeRunning());
}

// One workday and one day off, so a test can see that only the workday enters the set. The caller
// picks the last day covered.
ordered_json workdayAnswer(const std::string& through) {
  return {
      {"items",
       {{{"date", "2027-01-04"}, {"workday", true}}, {{"date", "2027-01-05"}, {"workday", false}}}},
      {"through", through},
      {"officialThrough", "2026-12-31"},
      {"complete", false}};
}

TEST_F(AlarmsTest, AFailedWorkdayDownloadHoldsEveryPassUntilOneSucceeds) {
  cloud_.answerApi("GET", "calendar/china-workdays",
                   CloudAnswer::error(503, "Service unavailable", "unavailable"));
  ordered_json china = alarm("cn", "00:05");
  china["type"] = "chinaWorkday";
  signIn(ordered_json::array({china, alarm("x", "00:05")}));
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller_->message().has_value(); }));
  EXPECT_EQ(controller_->message()->rfind("Failed to load China workday data: ", 0), 0u)
      << *controller_->message();
  // The weekly alarm x needs no workday data, yet it is not scheduled either: the failed download
  // stops the whole pass.
  EXPECT_TRUE(controller_->nextAlarmTimes().empty());

  cloud_.answerApi("GET", "calendar/china-workdays",
                   CloudAnswer::json(200, workdayAnswer("2027-12-31")));
  // Starts a new pass, which tries the download again now that the cloud answers.
  controller_->notifyListeners();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return next("cn").has_value(); }));
  EXPECT_EQ(next("cn"), kStart + 72h + 5min) << "the first workday is Monday 4 January";
  EXPECT_EQ(next("x"), kStart + 5min);
  const auto request = cloud_.requestsTo("GET", "/api/v1/calendar/china-workdays").back();
  EXPECT_EQ(request.queryValue("from"), "2027-01-01");
  // Counting the first day, 365 days from 2027-01-01 end on 2027-12-31.
  EXPECT_EQ(request.queryValue("days"), "365");
  const auto cached = decodeJson(*store_.get(Alarms::kWorkdayCacheKey));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->dump(), R"({"through":"2027-12-31","officialThrough":"2026-12-31",)"
                            R"("complete":false,"workdays":["2027-01-04"]})");
}

// On 2027-01-01 the set has to reach 2027-12-31. One day less leads to a download, and so does an
// end date that cannot be read.
TEST_F(AlarmsTest, ACachedWorkdaySetIsUsedUntilItNoLongerCoversTheYear) {
  const struct {
    const char* through;
    bool downloads;
  } cases[] = {{"2027-12-31", false}, {"2027-12-30", true}, {"soon", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.through);
    ControllerTest::store_.set(Alarms::kWorkdayCacheKey,
                               ordered_json({{"through", c.through},
                                             {"officialThrough", "2026-12-31"},
                                             {"complete", true},
                                             {"workdays", {"2027-01-01"}}})
                                   .dump());
    // The request count below is per case, so requests from earlier cases must go.
    cloud_.clearRequests();
    cloud_.answerApi("GET", "calendar/china-workdays",
                     CloudAnswer::json(200, workdayAnswer("2027-12-31")));
    // The controller comes in as a parameter, so the coroutine frame holds the reference; a
    // capture would live in the lambda object instead.
    auto fresh = [](RadioController& c) -> async::Task<void> { co_await c.ensureChinaWorkdays(); };
    // Each case starts from an empty set in memory: a new controller.
    auto player = std::make_unique<testing::ScriptedAudioPlayer>();
    // The factory can hand over its player once; after the move the pointer is null.
    RadioController controller(
        cloud_.makeApi(clock_),
        services([&player]() -> std::unique_ptr<AudioPlayer> { return std::move(player); }));
    run(fresh(controller));
    EXPECT_EQ(cloud_.requestsTo("GET", "/api/v1/calendar/china-workdays").size(),
              c.downloads ? 1u : 0u);
    // The saved set holds only 1 January and the downloaded one only 4 January, so the date
    // present tells which set is in use.
    EXPECT_EQ(controller.chinaWorkdays().contains("2027-01-04"), c.downloads);
    EXPECT_EQ(controller.chinaWorkdays().contains("2027-01-01"), !c.downloads);
  }
}

}  // namespace
}  // namespace tavirel
