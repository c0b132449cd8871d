// Applying a 500-station search reply: the whole search (request, decoding, artwork
// bookkeeping, the browse-cache write) against the same request through the bare API client;
// the difference is what the controller adds.
#include <benchmark/benchmark.h>

#include "tests/support/controller_fixture.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

ordered_json reply(int count) {
  ordered_json items = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    char logo[80];
    std::snprintf(logo, sizeof logo, "%02x/%064x.webp", i % 256, i);
    items.push_back(testing::stationJson("station-" + std::to_string(i), logo));
  }
  return {{"items", items}, {"total", count}, {"tooBroad", false}};
}

struct Harness : testing::ControllerTest {
  void TestBody() override {}
  RadioController& controller() { return *controller_; }
  // A client of its own to the same cloud, for the bare request.
  RadioApi& api() { return *api_; }
  Harness() { cloud_.answerApi("GET", "stations", testing::CloudAnswer::json(200, reply(500))); }
  std::unique_ptr<RadioApi> api_ = cloud_.makeApi(clock_);
};

void BM_SearchApplying500Stations(benchmark::State& state) {
  Harness h;
  const std::map<std::string, std::string> filters = {{"q", "x"}};
  for (auto _ : state) async::runUntilComplete(h.controller().search(filters));
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_SearchApplying500Stations)->Unit(benchmark::kMillisecond);

void BM_BareCallOfThe500StationReply(benchmark::State& state) {
  Harness h;
  const RadioApi::Query query = {{"q", "x"}, {"offset", "0"}, {"limit", "50"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        async::runUntilComplete(h.api().call("GET", "stations", {}, query)));
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_BareCallOfThe500StationReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavirel
