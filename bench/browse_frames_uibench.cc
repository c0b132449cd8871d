// Frame work of the Stations list with real widgets, step by step: scrolling 500 stations from
// top to bottom a page at a time, and appending a page of 50 at the end and scrolling through
// it. A step costs what the scroll does at once plus the next frame's layout and paint (frame
// clock before-paint to after-paint); the budget of a step is one frame, 16 ms. Rows ahead of
// the view are built between frames, a slice of at most 3 ms (plus the row under way) after
// each, which a frame falling due meanwhile waits for. Reported: the longest and the
// 95th-percentile step. Run under Xvfb.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/screens/browse_page.h"
#include "bench/ui_bench_harness.h"

namespace tavirel {
namespace {

using SteadyClock = std::chrono::steady_clock;

double ms(SteadyClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Harness : bench::UiHarness {
  Harness() {
    showStationsWithLongResult();
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    g_signal_connect(clock, "before-paint", G_CALLBACK(&Harness::beforePaint), this);
    g_signal_connect(clock, "after-paint", G_CALLBACK(&Harness::afterPaint), this);
  }

  static void beforePaint(GdkFrameClock*, gpointer self) {
    static_cast<Harness*>(self)->paintStart = SteadyClock::now();
  }
  static void afterPaint(GdkFrameClock*, gpointer self) {
    auto* h = static_cast<Harness*>(self);
    h->lastFrame = SteadyClock::now() - h->paintStart;
    ++h->frames;
  }

  // Scrolls by `by` (or to the end) and returns the step's cost in milliseconds.
  double step(double by, bool toEnd = false) {
    auto adjustment = scroller->get_vadjustment();
    const int framesBefore = frames;
    const auto start = SteadyClock::now();
    adjustment->set_value(toEnd ? adjustment->get_upper() : adjustment->get_value() + by);
    const auto scrolled = SteadyClock::now() - start;
    testing::runMainLoopUntil([&] { return frames > framesBefore; }, std::chrono::seconds(2));
    return ms(scrolled) + (frames > framesBefore ? ms(lastFrame) : 0);
  }

  SteadyClock::time_point paintStart;
  SteadyClock::duration lastFrame{};
  int frames = 0;
};

void report(benchmark::State& state, std::vector<double> steps) {
  std::sort(steps.begin(), steps.end());
  if (steps.empty()) return;
  state.counters["steps"] = static_cast<double>(steps.size());
  state.counters["max_ms"] = steps.back();
  state.counters["p95_ms"] = steps[steps.size() * 95 / 100];
  state.counters["over_16ms"] = static_cast<double>(
      std::count_if(steps.begin(), steps.end(), [](double s) { return s > 16; }));
}

const std::map<std::string, std::string> kFilters = {{"q", ""}, {"sort", "clickcount_desc"}};

void BM_ScrollTopToBottom(benchmark::State& state) {
  Harness h;
  std::vector<double> steps;
  for (auto _ : state) {
    state.PauseTiming();
    async::runUntilComplete(h.controller().search(kFilters));
    h.step(0);
    h.scroller->get_vadjustment()->set_value(0);
    state.ResumeTiming();
    for (int i = 0; i < 400; ++i) {
      auto adjustment = h.scroller->get_vadjustment();
      if (adjustment->get_value() + adjustment->get_page_size() >= adjustment->get_upper() &&
          h.rows() >= 500) {
        break;
      }
      steps.push_back(h.step(adjustment->get_page_size()));
    }
  }
  report(state, steps);
}
BENCHMARK(BM_ScrollTopToBottom)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendPageAtTheEnd(benchmark::State& state) {
  Harness h;
  std::vector<double> steps;
  for (auto _ : state) {
    state.PauseTiming();
    async::runUntilComplete(h.controller().search(kFilters));
    for (int i = 0; i < 200 && h.rows() < 500; ++i) h.step(0, true);
    const std::size_t before = h.rows();
    state.ResumeTiming();
    async::runUntilComplete(h.controller().search(kFilters, true));
    steps.push_back(h.step(0));  // the frame after the page arrived
    for (int i = 0; i < 100 && h.rows() < before + 50; ++i) {
      steps.push_back(h.step(0, true));
    }
  }
  report(state, steps);
}
BENCHMARK(BM_AppendPageAtTheEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tavirel

int main(int argc, char** argv) {
  return tavirel::bench::runUiBenchmarks(argc, argv);
}
