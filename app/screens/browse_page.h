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
  // Rows are built ahead of the view while the main loop waits for the next frame, a slice of
  // at most this long after each frame: a frame falling due during a slice starts that much
  // late at most, no frame pays for building on top of its layout and paint, and each lays
  // out and paints only the rows of one slice.
  static constexpr gint64 kBuildSliceUs = 3000;
  // How far below the view rows are kept built ahead, in pages.
  static constexpr double kBuildAheadPages = 2;
  // Until the first row is laid out: a row's height and the view's.
  static constexpr int kRowHeightGuess = 68;
  static constexpr double kPageGuess = 720;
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
  // Whether rows are still being built in the coming frames.
  bool buildingRows() const { return buildIdle_.connected() || nextSliceTick_ != 0; }

 private:
  // The text of the header line.
  std::string headerText() const;
  void refreshHeader();
  void refreshEmpty();
  void buildRow();
  int rowHeight() const;
  // The offsets of the view's upper and lower edges in the list.
  double viewTop() const;
  double viewBottom() const;
  // How many rows reach down to `bottom`.
  std::size_t rowsCovering(double bottom) const;
  // The rows the view and the rows ahead of it need.
  std::size_t rowsWanted() const;
  // Builds rows between the coming frames until rowsWanted() exist.
  void scheduleBuild();
  bool buildSlice();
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
  sigc::connection buildIdle_;
  guint nextSliceTick_ = 0;
  double scrollFrom_ = 0;
  gint64 scrollStart_ = 0;
  std::unique_ptr<SearchDialog> dialog_;
};

}  // namespace tavirel
