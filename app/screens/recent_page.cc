#include "app/screens/recent_page.h"

#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "app/screens/station_tile.h"

namespace tavirel {

RecentPage::RecentPage(RadioHome& home) : home_(home) {
  set_name("recent-page");
  empty_.set_name("recent-empty");
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  empty_.get_style_context()->add_class("secondary-text");
  list_.set_name("recent-list");
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  add(empty_, "empty");
  add(scroller_, "list");
  show_all_children();
}

void RecentPage::refresh() {
  empty_.set_text(tr("还没有最近播放\n登录后保留最近 50 个电台",
                     "No recently played stations\nSign in to keep the latest 50 stations"));
  const std::vector<Station> stations = home_.controller().recent();
  std::vector<std::string> ids;
  for (const auto& s : stations) ids.push_back(s.id());
  const std::string language = uiLocale().languageCode;
  if (ids == shownIds_ && language == shownLanguage_ && !ids.empty()) return;
  shownIds_ = ids;
  shownLanguage_ = language;
  set_visible_child(stations.empty() ? "empty" : "list");
  for (auto* row : list_.get_children()) list_.remove(*row);
  for (const auto& station : stations) {
    StationTileOptions options;
    options.key = "recent-" + station.id();
    list_.append(*stationTile(home_, station, stations, options));
  }
  list_.show_all();
}

}  // namespace tavirel
