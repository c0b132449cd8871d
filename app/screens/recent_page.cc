/*
 * Shows the controller's recent stations as tiles, or a hint text when there are none. refresh()
 * compares station ids and language with what is on show and replaces the rows on a difference.
 * Replaced rows wait in retired_ until an idle callback, or else the destructor, deletes them.
 */
#include "app/screens/recent_page.h"

#include <utility>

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
  list_.get_style_context()->add_class("browse-list");
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(list_);
  add(empty_, "empty");
  add(scroller_, "list");
  show_all_children();
}

// The idle callback captures this, so it is disconnected first; the rows it would have deleted are
// deleted here.
RecentPage::~RecentPage() {
  dropRetired_.disconnect();
  for (auto* row : retired_) delete row;
}

void RecentPage::refresh() {
  empty_.set_text(tr("还没有最近播放\n登录后保留最近 50 个电台",
                     "No recently played stations\nSign in to keep the latest 50 stations"));
  const std::vector<Station> stations = home_.controller().recent();
  std::vector<std::string> ids;
  for (const auto& s : stations) ids.push_back(s.id());
  const std::string language = uiLocale().languageCode;
  // An empty list never returns early: shownIds_ starts out empty too, so the first call would
  // otherwise skip choosing the visible child.
  if (ids == shownIds_ && language == shownLanguage_ && !ids.empty()) return;
  shownIds_ = ids;
  shownLanguage_ = language;
  list_.get_accessible()->set_name(tr("最近", "Recent"));
  set_visible_child(stations.empty() ? "empty" : "list");
  for (auto* row : list_.get_children()) {
    list_.remove(*row);
    // A removed row stays alive until deleted; not at once, as it may be running a handler.
    retired_.push_back(row);
  }
  // One pending callback serves all rows retired before it runs. It returns false to run once,
  // after which connected() is false and a later refresh can schedule another.
  if (!retired_.empty() && !dropRetired_.connected()) {
    dropRetired_ = Glib::signal_idle().connect([this] {
      for (auto* row : std::exchange(retired_, {})) delete row;
      return false;
    });
  }
  for (std::size_t i = 0; i < stations.size(); ++i) {
    StationTileOptions options;
    options.key = "recent-" + stations[i].id();
    list_.append(*stationTile(home_, stations[i], stations, options));
    // The row's button takes focus and activation; the list row around it stays out of the way.
    if (auto* row = list_.get_row_at_index(static_cast<int>(i))) {
      row->set_can_focus(false);
      row->set_activatable(false);
    }
  }
  list_.show_all();
}

}  // namespace tavirel
