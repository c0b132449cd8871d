// What the benchmarks of real widgets share: the home screen in a 1280×720 window on a
// controller against the loopback test cloud, catalogue pages of generated stations, and a
// main that brings GTK up first. Run them under Xvfb.
#pragma once

#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <string>

#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/widget_lookup.h"

namespace tavirel::bench {

// A catalogue answer of `count` stations from "s<from>" on, out of `total`.
inline nlohmann::ordered_json stationPage(int from, int count, int total) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (int i = from; i < from + count; ++i) {
    items.push_back(testing::stationJson("s" + std::to_string(i)));
  }
  return {{"items", items}, {"total", total}, {"tooBroad", false}};
}

struct UiHarness : testing::ControllerTest {
  void TestBody() override {}
  RadioController& controller() { return *controller_; }

  // Shows the home screen once the cloud's answers are set up, and waits until it is ready.
  void show() {
    home = Gtk::manage(new RadioHome(*controller_));
    window.add(*home);
    window.set_default_size(1280, 720);
    window.show_all();
    testing::runMainLoopUntil([&] { return controller_->ready(); });
  }
  // The Stations tab with 500 stations on the first page of a search and 50 on each next one.
  void showStationsWithLongResult() {
    cloud_.routeApi("GET", "stations", [](const testing::CloudRequest& r) {
      const int offset = std::stoi(r.queryValue("offset").value_or("0"));
      return testing::CloudAnswer::json(200, stationPage(offset, offset == 0 ? 500 : 50, 100000));
    });
    show();
    home->selectTab(RadioHome::kStationsTab);
    list = testing::find<Gtk::ListBox>(*home, "browse-list");
    for (Gtk::Widget* w = list; w && !scroller; w = w->get_parent()) {
      scroller = dynamic_cast<Gtk::ScrolledWindow*>(w);
    }
  }
  // Runs what is ready on the main loop, without waiting.
  void pump() {
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  std::size_t rows() const { return list->get_children().size(); }

  Gtk::Window window;
  RadioHome* home = nullptr;
  Gtk::ListBox* list = nullptr;  // the Stations list, once shown
  Gtk::ScrolledWindow* scroller = nullptr;
};

inline int runUiBenchmarks(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  setLanguageOverride("en");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tavirel::bench
