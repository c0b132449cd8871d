// The next ring time of every alarm, as the schedule pass asks for it after each notification:
// 50 daily alarms, and the same with the full year's list for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/model/alarm_rules.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// Hours run through 0 to 23 and minutes advance by 7, so i = 25 gives "01:55"; with 50 alarms no
// two share a time.
std::vector<ordered_json> dailyAlarms(int count) {
  std::vector<ordered_json> alarms;
  for (int i = 0; i < count; ++i) {
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", i % 24, (i * 7) % 60);
    alarms.push_back({{"id", std::to_string(1700000000000000 + i)},
                      {"stationId", "station-" + std::to_string(i)},
                      {"type", "weekly"},
                      {"weekdays", {1, 2, 3, 4, 5, 6, 7}},
                      {"time", time},
                      {"enabled", true}});
  }
  return alarms;
}

// A fixed instant instead of the current time, so that runs on different days measure the same
// work.
const WallTime kNoon{std::chrono::seconds(1709640000)};  // 2024-03-05T12:00:00Z

void BM_NextOccurrenceOf50DailyAlarms(benchmark::State& state) {
  const auto alarms = dailyAlarms(50);
  const WorkdaySet workdays;
  for (auto _ : state) {
    for (const auto& alarm : alarms) {
      benchmark::DoNotOptimize(nextAlarmOccurrence(alarm, kNoon, workdays));
    }
  }
  // One iteration covers the whole list, so the reported time is for 50 alarms while the item rate
  // counts single alarms.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(alarms.size()));
}
BENCHMARK(BM_NextOccurrenceOf50DailyAlarms)->Unit(benchmark::kMicrosecond);

// Uses the same alarms, instant and empty workday set as the benchmark above, so the two differ
// only in the function called for each alarm.
void BM_OccurrenceListsOf50DailyAlarms(benchmark::State& state) {
  const auto alarms = dailyAlarms(50);
  const WorkdaySet workdays;
  for (auto _ : state) {
    for (const auto& alarm : alarms) {
      benchmark::DoNotOptimize(alarmOccurrences(alarm, kNoon, workdays));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(alarms.size()));
}
BENCHMARK(BM_OccurrenceListsOf50DailyAlarms)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavirel
