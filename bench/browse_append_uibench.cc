// Appending a 50-station page to the Stations list while it is scrolled to its end, with real
// widgets: from asking for the page (loopback cloud) until its rows exist. Run under Xvfb.
#include <benchmark/benchmark.h>

#include "app/l10n/l10n.h"
#include "app/screens/browse_page.h"
#include "app/screens/radio_home.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/widget_lookup.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::CloudRequest;

ordered_json page(int from, int count, int total) {
  ordered_json items = ordered_json::array();
  for (int i = from; i < from + count; ++i)
    items.push_back(testing::stationJson("s" + std::to_string(i)));
  return {{"items", items}, {"total", total}, {"tooBroad", false}};
}

struct Harness : testing::ControllerTest {
  void TestBody() override {}
  Harness() {
    cloud_.routeApi("GET", "stations", [](const CloudRequest& r) {
      const int offset = std::stoi(r.queryValue("offset").value_or("0"));
      return CloudAnswer::json(200, page(offset, offset == 0 ? 500 : 50, 100000));
    });
    home = Gtk::manage(new RadioHome(*controller_));
    window.add(*home);
    window.set_default_size(1280, 720);
    window.show_all();
    testing::runMainLoopUntil([&] { return controller_->ready(); });
    home->selectTab(RadioHome::kStationsTab);
  }
  RadioController& controller() { return *controller_; }
  void pump() {
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  Gtk::Window window;
  RadioHome* home = nullptr;
};

void BM_AppendPageWhileScrolled(benchmark::State& state) {
  Harness h;
  auto* list = testing::find<Gtk::ListBox>(*h.home, "browse-list");
  Gtk::ScrolledWindow* scroller = nullptr;
  for (Gtk::Widget* w = list; w && !scroller; w = w->get_parent()) {
    scroller = dynamic_cast<Gtk::ScrolledWindow*>(w);
  }
  const std::map<std::string, std::string> filters = {{"q", ""}, {"sort", "clickcount_desc"}};
  for (auto _ : state) {
    state.PauseTiming();
    async::runUntilComplete(h.controller().search(filters));
    h.pump();
    // Scroll down step by step so every row of the first 500 gets built.
    for (int i = 0; i < 200 && list->get_children().size() < 500; ++i) {
      auto adjustment = scroller->get_vadjustment();
      adjustment->set_value(adjustment->get_upper());
      h.pump();
    }
    const std::size_t before = list->get_children().size();
    state.ResumeTiming();
    async::runUntilComplete(h.controller().search(filters, true));
    // Rows of the new page are built as they come into view: keep the view at the end.
    for (int i = 0; i < 500 && list->get_children().size() < before + 50; ++i) {
      auto adjustment = scroller->get_vadjustment();
      adjustment->set_value(adjustment->get_upper());
      h.pump();
    }
  }
  state.counters["rows_after_append"] = static_cast<double>(list->get_children().size());
}
BENCHMARK(BM_AppendPageWhileScrolled)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tavirel

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  tavirel::setLanguageOverride("en");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
