// The cost of one cloud call on loopback (GET, a ~10 KB page of 50 stations) through
// RadioApi, next to a bare libsoup request for the same answer: what headers, time limits,
// UTF-8 checking and JSON decoding add on top of HTTP.
#include <benchmark/benchmark.h>
#include <libsoup/soup.h>

#include <chrono>
#include <memory>

#include "app/cloud/api.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "tests/support/test_cloud.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::TestCloud;

ordered_json stationPage() {
  ordered_json items = ordered_json::array();
  for (int i = 0; i < 50; ++i) {
    items.push_back({{"id", "station-" + std::to_string(i)},
                     {"name", "Bench Radio " + std::to_string(i)},
                     {"country_code", "DE"},
                     {"favicon", "https://example.org/logos/" + std::to_string(i) + ".png"},
                     {"stream_url", "https://streams.example.org/live/" + std::to_string(i)},
                     {"language", "german"},
                     {"tags", "news,talk,culture"}});
  }
  return {{"items", items}, {"total", 50}, {"tooBroad", false}};
}

// One server and both clients for every benchmark of this file.
struct Setup {
  Setup() {
    answer = CloudAnswer::json(200, stationPage());
    cloud.answerApi("GET", "stations", answer);
    api = cloud.makeApi(clock);
    url = cloud.url("/api/v1/stations");
    session = soup_session_new();
  }
  ~Setup() { g_object_unref(session); }

  // The recorded requests would grow without end.
  void trim() {
    if (cloud.requests().size() > 1000) cloud.clearRequests();
  }

  GLibClock clock;
  TestCloud cloud;
  CloudAnswer answer;
  std::unique_ptr<RadioApi> api;
  std::string url;
  SoupSession* session = nullptr;
};

Setup& setup() {
  static Setup* shared = new Setup();
  return *shared;
}

void apiCall(Setup& s) {
  ordered_json page = async::runUntilComplete(s.api->call("GET", "stations"));
  benchmark::DoNotOptimize(page);
  s.trim();
}

void bareSoup(Setup& s) {
  SoupMessage* message = soup_message_new("GET", s.url.c_str());
  GBytes* bytes = nullptr;
  soup_session_send_and_read_async(
      s.session, message, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* session, GAsyncResult* result, gpointer out) {
        *static_cast<GBytes**>(out) =
            soup_session_send_and_read_finish(SOUP_SESSION(session), result, nullptr);
      },
      &bytes);
  while (!bytes) g_main_context_iteration(nullptr, TRUE);
  benchmark::DoNotOptimize(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  g_object_unref(message);
  s.trim();
}

void BM_RadioApiCall(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) apiCall(s);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.answer.body.size()));
}
BENCHMARK(BM_RadioApiCall);

void BM_BareSoupRequest(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) bareSoup(s);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.answer.body.size()));
}
BENCHMARK(BM_BareSoupRequest);

// Both in turn, so the ratio is measured under the same conditions.
void BM_RadioApiVersusBareSoup(benchmark::State& state) {
  Setup& s = setup();
  using Clock = std::chrono::steady_clock;
  Clock::duration api{}, bare{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    apiCall(s);
    const auto t1 = Clock::now();
    bareSoup(s);
    bare += Clock::now() - t1;
    api += t1 - t0;
  }
  const double n = static_cast<double>(state.iterations());
  const auto us = [n](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / n;
  };
  state.counters["api_us"] = us(api);
  state.counters["soup_us"] = us(bare);
  state.counters["ratio"] = us(api) / us(bare);
}
BENCHMARK(BM_RadioApiVersusBareSoup);

}  // namespace
}  // namespace tavirel
