// The Stations tab: the catalogue list of the controller with its header line, paging,
// pull-down refresh, back-to-top and the search dialog.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/model/station.h"
#include "app/platform/async/task.h"

namespace tavirel {

class RadioHome;
class SearchDialog;

class BrowsePage : public Gtk::Box {
 public:
  // Rows are built in batches of this many as they come near the view.
  static constexpr std::size_t kRowBatch = 40;
  static constexpr int kScrollToTopMs = 350;

  explicit BrowsePage(RadioHome& home);
  ~BrowsePage() override;

  // Re-reads the controller's result; runs on every main notification. Rows that still show
  // the same station are kept.
  void refresh();
  // Local stations (the app-bar action); `more` loads the next page. Ends search mode when a
  // first page arrives.
  void runLocal(bool more = false);
  // Searches with the home screen's filters; `more` loads the next page.
  void runSearch(bool more = false);
  // Loads the next page of the current kind when one is missing and nothing runs.
  void loadMoreBrowse();
  // The pull-down refresh (also F5): repeats the current kind's first page; not held back by a
  // run.
  void refreshBrowse();
  void openSearchDialog();
  void scrollToTop();

  // The open search dialog, or null.
  SearchDialog* searchDialog() { return dialog_.get(); }
  // Rows built so far (the list is built lazily).
  std::size_t builtRows() const { return built_; }

 private:
  // The text of the header line.
  std::string headerText() const;
  void refreshHeader();
  void refreshEmpty();
  void buildRows(std::size_t count);
  void onScroll();
  bool onScrollEvent(GdkEventScroll* event);
  bool scrollTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  async::Task<void> run(bool local, bool more);
  async::Task<void> pullRefresh();

  RadioHome& home_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // What the list shows: stations of the controller's list, rows built for the first built_.
  std::vector<Station> shown_;
  std::size_t built_ = 0;
  std::string shownLanguage_;

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label count_;
  Gtk::Label* place_ = nullptr;  // at most 110 px wide
  Gtk::Overlay overlay_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  Gtk::ListBox list_;
  Gtk::Label empty_;
  Gtk::Revealer pullIndicator_;
  Gtk::Spinner pullSpinner_;
  Gtk::Button backToTop_;

  bool pulling_ = false;
  double pullDistance_ = 0;
  guint32 lastPullEventTime_ = 0;
  guint scrollTickId_ = 0;
  double scrollFrom_ = 0;
  gint64 scrollStart_ = 0;
  std::unique_ptr<SearchDialog> dialog_;
};

}  // namespace tavirel
