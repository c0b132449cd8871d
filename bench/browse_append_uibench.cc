// Appending a 50-station page to the Stations list while it is scrolled to its end, with real
// widgets: from asking for the page (loopback cloud) until its rows exist. Run under Xvfb.
#include "app/screens/browse_page.h"
#include "bench/ui_bench_harness.h"

namespace tavirel {
namespace {

void BM_AppendPageWhileScrolled(benchmark::State& state) {
  bench::UiHarness h;
  h.showStationsWithLongResult();
  const std::map<std::string, std::string> filters = {{"q", ""}, {"sort", "clickcount_desc"}};
  auto toEnd = [&] {
    auto adjustment = h.scroller->get_vadjustment();
    adjustment->set_value(adjustment->get_upper());
    h.pump();
  };
  for (auto _ : state) {
    state.PauseTiming();
    async::runUntilComplete(h.controller().search(filters));
    h.pump();
    // Scroll down step by step so every row of the first 500 gets built.
    for (int i = 0; i < 2000 && h.rows() < 500; ++i) toEnd();
    const std::size_t before = h.rows();
    state.ResumeTiming();
    async::runUntilComplete(h.controller().search(filters, true));
    // Rows of the new page are built as they come into view: keep the view at the end.
    for (int i = 0; i < 2000 && h.rows() < before + 50; ++i) toEnd();
  }
  state.counters["rows_after_append"] = static_cast<double>(h.rows());
}
BENCHMARK(BM_AppendPageWhileScrolled)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tavirel

int main(int argc, char** argv) {
  return tavirel::bench::runUiBenchmarks(argc, argv);
}
