// The alarm schedule pass that follows every controller notification: with 50 enabled alarms
// and nothing changed it builds the comparison payload and finds it equal (aim: under 1 ms);
// the first pass, which also fills the ring-time table, for comparison.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "app/controller/alarms.h"
#include "tests/support/memory_preference_store.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// Holds everything an Alarms object refers to. Of the 50 alarms, the 16 with i % 3 == 2 are cycles
// and the other 34 are weekly, so a pass meets both kinds.
struct Fixture {
  Fixture() {
    state = ordered_json::object();
    state["alarms"] = ordered_json::array();
    state["settings"] = {{"alarmFadeEnabled", true}};
    for (int i = 0; i < 50; ++i) {
      const std::string id = "station-" + std::to_string(i);
      // Stored under the same id that the alarm below carries as "stationId", so each alarm has
      // its station.
      stations.emplace(id, Station::fromJson({{"id", id},
                                              {"name", "Radio " + std::to_string(i)},
                                              {"stream_url", "https://s.example.org/" + id},
                                              {"country_code", "DE"},
                                              {"favicon", ""},
                                              {"language", ordered_json::array()},
                                              {"tags", ordered_json::array()}}));
      // The minutes are 10 + i, from 10 to 59, so they have two digits without padding: i = 0
      // gives "06:10" and i = 49 gives "07:59".
      ordered_json alarm = {{"id", std::to_string(1700000000000000LL + i)},
                            {"stationId", id},
                            {"type", i % 3 == 2 ? "cycle" : "weekly"},
                            {"weekdays", {1, 2, 3, 4, 5}},
                            {"time", (i % 2 ? "07:" : "06:") + std::to_string(10 + i)},
                            {"enabled", true}};
      // A cycle alarm swaps its weekdays for a repeating pattern of two work days and one rest
      // day, counted from `cycleStart`.
      if (i % 3 == 2) {
        alarm["weekdays"] = ordered_json::array();
        alarm["cycleStart"] = "2026-03-01";
        alarm["workDays"] = 2;
        alarm["restDays"] = 1;
      }
      state["alarms"].push_back(alarm);
    }
    notices.setReady();
  }

  // The first two hooks return references into this fixture, so it must stay in place and outlive
  // the result. The others give a constant or finish at once, so they add next to nothing to the
  // time.
  Alarms make() {
    return Alarms(
        clock, preferences, api, notices,
        Alarms::Hooks{[this]() -> const ordered_json& { return state; },
                      [this]() -> const std::map<std::string, Station>& { return stations; },
                      [] { return 1.0; }, [](double) -> async::Task<void> { co_return; },
                      [](Station) -> async::Task<void> { co_return; }});
  }

  // Declared before `api`, which is constructed with it.
  testing::VirtualClock clock;
  testing::MemoryPreferenceStore preferences;
  RadioApi api{clock, "https://cloud.example.org"};
  ControllerNotices notices;
  ordered_json state;
  std::map<std::string, Station> stations;
};

void BM_AlarmPassUnchanged(benchmark::State& state) {
  Fixture fixture;
  Alarms alarms = fixture.make();
  // The first pass runs outside the timed loop, so the loop sees only passes with nothing changed.
  async::runUntilComplete(alarms.schedule());
  // Guards against timing a schedule that lacks some alarms; after SkipWithError the loop below
  // runs no iteration.
  if (alarms.nextTimes().size() != 50) state.SkipWithError("not every alarm was scheduled");
  for (auto _ : state) async::runUntilComplete(alarms.schedule());
}
BENCHMARK(BM_AlarmPassUnchanged)->Unit(benchmark::kMicrosecond);

void BM_AlarmPassRecomputing(benchmark::State& state) {
  Fixture fixture;
  Alarms alarms = fixture.make();
  for (auto _ : state) {
    // Timed together with the pass, and repeated before each one; without it, every pass after the
    // first would be the unchanged case above.
    alarms.refresh();
    async::runUntilComplete(alarms.schedule());
  }
}
BENCHMARK(BM_AlarmPassRecomputing)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavirel
