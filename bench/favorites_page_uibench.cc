// The Favorites tab with 500 favourites in one group, with real widgets: building the page
// until its first rows are laid out (rows come in batches as they near the view), and changing
// the order until the rows stand in the new one (between two sorted orders rows still among the
// first are kept; to and from manual order they are rebuilt with or without handles). Signed in
// to the loopback test cloud. Run under Xvfb.
#include "app/screens/favorites_page.h"
#include "bench/ui_bench_harness.h"
#include "tests/support/account_cloud.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::CloudRequest;

constexpr int kFavorites = 500;

struct Harness : bench::UiHarness {
  Harness() {
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", ordered_json::array()}}));
    cloud_.routeApi("POST", "stations/batch", [](const CloudRequest& r) {
      const ordered_json body = r.json();
      ordered_json items = ordered_json::array();
      for (const auto& item : body["ids"]) {
        const std::string id = item.get<std::string>();
        ordered_json station = testing::stationJson(id);
        // Names in another order than the ids, so that sorting by name moves every row.
        station["name"] = "Station " + std::string(id.rbegin(), id.rend());
        items.push_back(station);
      }
      return CloudAnswer::json(200, {{"items", items}});
    });
    for (int i = 0; i < kFavorites; ++i) {
      account.state["favorites"].push_back({{"stationId", "s" + std::to_string(i)},
                                            {"addedAt", i},
                                            {"groupId", "default"},
                                            {"playSeconds", 0}});
    }
    show();
    async::runUntilComplete(controller_->login("ana@example.org", "password1"));
    home->selectTab(RadioHome::kFavoritesTab);
  }
  // Until every row built so far has its place, in the order the list holds them.
  void waitForLayout(Gtk::ListBox& list) {
    testing::runMainLoopUntil([&] {
      pump();
      const auto rows = list.get_children();
      if (rows.empty()) return false;
      int bottom = 0;
      for (auto* row : rows) {
        const auto allocation = row->get_allocation();
        if (allocation.get_height() <= 1 || allocation.get_y() < bottom) return false;
        bottom = allocation.get_y() + allocation.get_height();
      }
      return true;
    });
  }

  testing::AccountCloud account{cloud_};
};

void BM_BuildFavoritesPage(benchmark::State& state) {
  Harness h;
  Gtk::Window other;
  other.set_default_size(1280, 720);
  other.show();
  for (auto _ : state) {
    auto* page = Gtk::manage(new FavoritesPage(*h.home));
    other.add(*page);
    page->show();
    h.waitForLayout(*testing::find<Gtk::ListBox>(*page, "favorites-list"));
    state.PauseTiming();
    // A managed widget taken out of its container stays alive until deleted.
    other.remove();
    delete page;
    h.pump();
    state.ResumeTiming();
  }
  state.counters["favorites"] = kFavorites;
}
BENCHMARK(BM_BuildFavoritesPage)->Unit(benchmark::kMillisecond)->Iterations(10);

// Alternates between two orders; each iteration is one change.
void BM_ResortFavorites(benchmark::State& state, std::string first, std::string second) {
  Harness h;
  auto* list = testing::find<Gtk::ListBox>(*h.home, "favorites-list");
  async::runUntilComplete(h.controller().setFavoriteSort(first));
  h.waitForLayout(*list);
  bool atFirst = true;
  for (auto _ : state) {
    async::runUntilComplete(h.controller().setFavoriteSort(atFirst ? second : first));
    atFirst = !atFirst;
    h.waitForLayout(*list);
  }
  state.counters["favorites"] = kFavorites;
  state.counters["rows_built"] = static_cast<double>(list->get_children().size());
}
BENCHMARK_CAPTURE(BM_ResortFavorites, name_added, std::string("name"), std::string("added"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_ResortFavorites, manual_name, std::string("manual"), std::string("name"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace tavirel

int main(int argc, char** argv) {
  return tavirel::bench::runUiBenchmarks(argc, argv);
}
