#include "app/screens/browse_page.h"

#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "app/screens/search_dialog.h"
#include "app/screens/station_tile.h"

namespace tavirel {

namespace {

constexpr int kPlaceMaxWidth = 110;
constexpr double kEmptyHeightShare = 0.55;
// Upward scrolling at the top that counts as a pull: about three wheel notches within a
// gesture; a pause longer than kPullPauseMs starts a new gesture.
constexpr double kWheelStep = 50;
constexpr double kPullThreshold = 140;
constexpr guint32 kPullPauseMs = 600;

// A label whose width never exceeds `max` pixels; longer text is cut with an ellipsis.
class CappedLabel : public Gtk::Label {
 public:
  explicit CappedLabel(int max) : max_(max) { set_ellipsize(Pango::ELLIPSIZE_END); }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Label::get_preferred_width_vfunc(minimum, natural);
    minimum = std::min(minimum, max_);
    natural = std::min(natural, max_);
  }

 private:
  int max_;
};

// Whether a built row still shows `b` as it is.
bool sameRow(const Station& a, const Station& b) {
  return a.id() == b.id() && a.name() == b.name() && a.localFavicon() == b.localFavicon() &&
         a.countryCode() == b.countryCode() && a.language() == b.language();
}

}  // namespace

BrowsePage::BrowsePage(RadioHome& home) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), home_(home) {
  set_name("browse-page");

  header_.set_name("browse-header");
  header_.get_style_context()->add_class("browse-header");
  header_.set_spacing(12);
  count_.set_name("browse-count");
  count_.set_xalign(0);
  count_.set_ellipsize(Pango::ELLIPSIZE_END);
  place_ = Gtk::manage(new CappedLabel(kPlaceMaxWidth));
  place_->set_name("browse-place");
  place_->set_xalign(1);
  place_->get_style_context()->add_class("secondary-text");
  place_->set_no_show_all(true);
  header_.pack_start(count_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_end(*place_, Gtk::PACK_SHRINK);
  pack_start(header_, Gtk::PACK_SHRINK);

  list_.set_name("browse-list");
  list_.get_accessible()->set_name("browse-list");
  list_.set_selection_mode(Gtk::SELECTION_NONE);
  list_.get_style_context()->add_class("browse-list");
  empty_.set_name("browse-empty");
  empty_.set_justify(Gtk::JUSTIFY_CENTER);
  empty_.set_line_wrap(true);
  empty_.set_valign(Gtk::ALIGN_CENTER);
  empty_.get_style_context()->add_class("secondary-text");
  empty_.set_no_show_all(true);
  content_.pack_start(list_, Gtk::PACK_SHRINK);
  content_.pack_start(empty_, Gtk::PACK_SHRINK);
  scroller_.set_name("browse-scroll");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(content_);
  scroller_.set_vexpand(true);
  overlay_.add(scroller_);

  // The pull indicator stays while a pull-down refresh runs.
  pullSpinner_.set_size_request(24, 24);
  auto* bubble = Gtk::manage(new Gtk::Box());
  bubble->get_style_context()->add_class("pull-indicator");
  bubble->add(pullSpinner_);
  pullIndicator_.set_name("browse-pull-indicator");
  pullIndicator_.add(*bubble);
  pullIndicator_.set_halign(Gtk::ALIGN_CENTER);
  pullIndicator_.set_valign(Gtk::ALIGN_START);
  pullIndicator_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  overlay_.add_overlay(pullIndicator_);

  backToTop_.set_name("browse-back-to-top");
  backToTop_.set_image_from_icon_name("go-top-symbolic", Gtk::ICON_SIZE_BUTTON);
  backToTop_.get_style_context()->add_class("fab");
  backToTop_.get_style_context()->add_class("back-to-top");
  backToTop_.set_halign(Gtk::ALIGN_END);
  backToTop_.set_valign(Gtk::ALIGN_END);
  backToTop_.set_margin_end(20);
  backToTop_.set_margin_bottom(20);
  backToTop_.set_no_show_all(true);
  backToTop_.signal_clicked().connect([this] { scrollToTop(); });
  overlay_.add_overlay(backToTop_);
  pack_start(overlay_, Gtk::PACK_EXPAND_WIDGET);

  auto adjustment = scroller_.get_vadjustment();
  adjustment->signal_value_changed().connect([this] { onScroll(); });
  adjustment->signal_changed().connect([this] { onScroll(); });
  scroller_.signal_scroll_event().connect(sigc::mem_fun(*this, &BrowsePage::onScrollEvent), false);
  scroller_.signal_edge_overshot().connect([this](Gtk::PositionType position) {
    // Kinetic touch scrolling past the top is the pull gesture of touch screens; wheels and
    // touchpads are measured in onScrollEvent.
    GdkDevice* device = gtk_get_current_event_device();
    if (position == Gtk::POS_TOP && device &&
        gdk_device_get_source(device) == GDK_SOURCE_TOUCHSCREEN) {
      async::spawn(pullRefresh());
    }
  });
  // Building stops while the tab is hidden and goes on when it is shown again.
  list_.signal_map().connect([this] { scheduleBuild(); });
  // The empty-list text fills a share of the window's height.
  scroller_.signal_size_allocate().connect([this](Gtk::Allocation&) { refreshEmpty(); });

  show_all();
  refresh();
}

BrowsePage::~BrowsePage() {
  *alive_ = false;
  if (scrollTickId_) scroller_.remove_tick_callback(scrollTickId_);
  buildIdle_.disconnect();
  if (nextSliceTick_) list_.remove_tick_callback(nextSliceTick_);
}

std::string BrowsePage::headerText() const {
  const auto& controller = home_.controller();
  if (controller.needsCountrySelection()) {
    return tr("无法确定所在地，请搜索电台",
              "Location unavailable. Select a country/region or search stations");
  }
  const std::string n = std::to_string(controller.total());
  if (controller.tooBroad() || controller.total() > 500) {
    return tr("找到 " + n + " 个电台（最多返回 500 个）",
              n + " stations found (maximum 500 returned)");
  }
  return tr("找到 " + n + " 个电台", n + " stations found");
}

void BrowsePage::refresh() {
  refreshHeader();
  const std::string backToTop = tr("返回顶部", "Back to top");
  if (backToTop_.get_tooltip_text() != backToTop) {
    backToTop_.set_tooltip_text(backToTop);
    backToTop_.get_accessible()->set_name(backToTop);
  }
  backToTop_.set_visible(home_.showBackToTop);

  const std::vector<Station>& browse = home_.controller().browse();
  std::size_t same = 0;
  while (same < shown_.size() && same < browse.size() && sameRow(shown_[same], browse[same])) {
    ++same;
  }
  if (same < shown_.size() || same < browse.size()) {
    // Keep the rows that still show the same stations; rebuild from the first difference.
    const std::size_t wasBuilt = built_;
    if (same < built_) {
      auto rows = list_.get_children();
      for (std::size_t i = same; i < rows.size(); ++i) list_.remove(*rows[i]);
      built_ = same;
    }
    shown_ = browse;
    // The rows in view come at once, so a changed list never shows a gap, and a new list (shown
    // from its top) its first screen; the rows below come between the next frames.
    const std::size_t inView =
        std::min(shown_.size(), same == 0 ? rowsCovering(viewBottom() - viewTop())
                                          : std::min(wasBuilt, rowsCovering(viewBottom())));
    while (built_ < inView) buildRow();
    scheduleBuild();
  }
  refreshEmpty();
}

void BrowsePage::refreshHeader() {
  count_.set_text(headerText());
  const std::string place = home_.controller().localPlace();
  const bool showPlace = home_.browseFilters.empty() && !place.empty();
  place_->set_visible(showPlace);
  if (showPlace) {
    place_->set_text(place);
    place_->set_tooltip_text(place);
  }
}

void BrowsePage::refreshEmpty() {
  const bool empty = shown_.empty();
  empty_.set_visible(empty);
  list_.set_visible(!empty);
  if (!empty) return;
  empty_.set_text(home_.controller().catalogueLoading()
                      ? tr("正在加载…", "Loading…")
                      : tr("没有缓存电台，请下拉刷新或使用右上角搜索",
                           "No cached stations. Pull down to refresh or use search."));
  if (auto* window = home_.window()) {
    const int height = static_cast<int>(window->get_height() * kEmptyHeightShare);
    int current = 0;
    empty_.get_size_request(current, current);
    if (current != height) empty_.set_size_request(-1, height);
  }
}

void BrowsePage::buildRow() {
  const Station& station = shown_[built_];
  StationTileOptions options;
  options.key = "browse-station-" + station.id();
  list_.append(*stationTile(
      home_, station, [&home = home_] { return home.controller().browse(); }, options));
  // The row's button takes focus and activation; the list row around it stays out of the way.
  if (auto* row = list_.get_row_at_index(static_cast<int>(built_))) {
    row->set_can_focus(false);
    row->set_activatable(false);
  }
  ++built_;
}

int BrowsePage::rowHeight() const {
  // Rows are all alike; the first one laid out tells their height.
  const auto* first = list_.get_row_at_index(0);
  const int height = first ? first->get_allocated_height() : 0;
  return height > 1 ? height : kRowHeightGuess;
}

double BrowsePage::viewTop() const {
  return scroller_.get_vadjustment()->get_value();
}

double BrowsePage::viewBottom() const {
  auto adjustment = scroller_.get_vadjustment();
  const double page = adjustment->get_page_size();
  return adjustment->get_value() + (page > 0 ? page : kPageGuess);
}

std::size_t BrowsePage::rowsCovering(double bottom) const {
  // The list stands at the top of the scrolled content.
  return static_cast<std::size_t>(std::max(0.0, std::ceil(bottom / rowHeight())));
}

std::size_t BrowsePage::rowsWanted() const {
  auto adjustment = scroller_.get_vadjustment();
  const double page = adjustment->get_page_size() > 0 ? adjustment->get_page_size() : kPageGuess;
  return std::min(shown_.size(), rowsCovering(viewBottom() + kBuildAheadPages * page));
}

void BrowsePage::scheduleBuild() {
  if (buildIdle_.connected() || nextSliceTick_ || built_ >= rowsWanted()) return;
  // Below the frame clock's priority: a slice runs when no frame is due.
  buildIdle_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &BrowsePage::buildSlice),
                                           Glib::PRIORITY_DEFAULT_IDLE);
}

bool BrowsePage::buildSlice() {
  // A hidden tab builds nothing; showing it again goes on.
  if (!list_.get_mapped()) return false;
  const gint64 start = g_get_monotonic_time();
  const std::size_t want = rowsWanted();
  while (built_ < want && g_get_monotonic_time() - start < kBuildSliceUs) buildRow();
  if (built_ < want) {
    // The next slice waits for a frame to lay out and paint this one's rows.
    nextSliceTick_ = list_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      nextSliceTick_ = 0;
      scheduleBuild();
      return false;
    });
  }
  return false;
}

void BrowsePage::onScroll() {
  if (!scroller_.get_mapped()) return;
  auto adjustment = scroller_.get_vadjustment();
  const double page = adjustment->get_page_size();
  if (page <= 0) return;
  const double offset = adjustment->get_value();
  const bool wanted = offset > 2 * page;
  if (wanted != home_.showBackToTop) {
    home_.showBackToTop = wanted;
    home_.refresh();
  }
  const double below = adjustment->get_upper() - offset - page;
  if (built_ < shown_.size()) {
    // Rows come into being as they near the view; paging waits until all of them exist.
    scheduleBuild();
    return;
  }
  const auto& controller = home_.controller();
  if (below < page / 2 && !home_.browseBusy &&
      controller.browse().size() < static_cast<std::size_t>(std::max(0, controller.total()))) {
    loadMoreBrowse();
  }
}

bool BrowsePage::onScrollEvent(GdkEventScroll* event) {
  if (scroller_.get_vadjustment()->get_value() > 0) {
    pullDistance_ = 0;
    return false;
  }
  double up = 0;
  if (event->direction == GDK_SCROLL_UP) {
    up = kWheelStep;
  } else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y < 0) {
    up = -event->delta_y * kWheelStep;
  }
  if (up <= 0) {
    pullDistance_ = 0;
    return false;
  }
  if (event->time - lastPullEventTime_ > kPullPauseMs) pullDistance_ = 0;
  lastPullEventTime_ = event->time;
  pullDistance_ += up;
  if (pullDistance_ >= kPullThreshold) {
    pullDistance_ = 0;
    async::spawn(pullRefresh());
  }
  return false;
}

void BrowsePage::loadMoreBrowse() {
  const auto& controller = home_.controller();
  if (home_.browseBusy ||
      controller.browse().size() >= static_cast<std::size_t>(std::max(0, controller.total()))) {
    return;
  }
  if (home_.browseFilters.empty()) {
    runLocal(true);
  } else {
    runSearch(true);
  }
}

void BrowsePage::runLocal(bool more) {
  async::spawn(run(/*local=*/true, more));
}

void BrowsePage::runSearch(bool more) {
  async::spawn(run(/*local=*/false, more));
}

async::Task<void> BrowsePage::run(bool local, bool more) {
  if (home_.browseBusy) co_return;
  auto alive = alive_;
  RadioHome& home = home_;
  home.browseBusy = true;
  home.refresh();
  if (local) {
    bool succeeded = false;
    co_await home.act([](RadioController& controller, bool more, bool& done) -> async::Task<void> {
      co_await controller.local({}, more);
      done = true;
    }(home.controller(), more, succeeded));
    // A failed lookup leaves the filters (and the mode) as they were.
    if (*alive && succeeded && !more) home.browseFilters.clear();
  } else {
    co_await home.act(home.controller().search(home.browseFilters, more));
  }
  if (!*alive) co_return;
  if (!more) scrollToTop();
  home.browseBusy = false;
  home.refresh();
}

void BrowsePage::refreshBrowse() {
  async::spawn(pullRefresh());
}

async::Task<void> BrowsePage::pullRefresh() {
  // One pull at a time; a second gesture while the first runs changes nothing.
  if (pulling_) co_return;
  pulling_ = true;
  pullSpinner_.start();
  pullIndicator_.set_reveal_child(true);
  auto alive = alive_;
  RadioHome& home = home_;
  if (home.browseFilters.empty()) {
    co_await home.act(home.controller().local());
  } else {
    co_await home.act(home.controller().search(home.browseFilters));
  }
  if (!*alive) co_return;
  pulling_ = false;
  pullIndicator_.set_reveal_child(false);
  pullSpinner_.stop();
}

void BrowsePage::scrollToTop() {
  if (!scroller_.get_mapped()) return;
  scrollFrom_ = scroller_.get_vadjustment()->get_value();
  scrollStart_ = 0;
  if (scrollFrom_ <= 0 || scrollTickId_) return;
  scrollTickId_ = scroller_.add_tick_callback(sigc::mem_fun(*this, &BrowsePage::scrollTick));
}

bool BrowsePage::scrollTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  const gint64 now = clock->get_frame_time();
  if (scrollStart_ == 0) scrollStart_ = now;
  const double t =
      std::min(1.0, static_cast<double>(now - scrollStart_) / (kScrollToTopMs * 1000.0));
  const double eased = 1 - std::pow(1 - t, 3);  // ease-out cubic
  scroller_.get_vadjustment()->set_value(scrollFrom_ * (1 - eased));
  if (t < 1) return true;
  scrollTickId_ = 0;
  return false;
}

void BrowsePage::openSearchDialog() {
  if (dialog_) {
    dialog_->present();
    return;
  }
  auto alive = alive_;
  dialog_ =
      std::make_unique<SearchDialog>(home_.window(), home_.controller(), home_.browseFilters,
                                     [this, alive](std::map<std::string, std::string> filters) {
                                       if (!*alive) return;
                                       home_.browseFilters = std::move(filters);
                                       runSearch();
                                     });
  dialog_->signal_hide().connect([this] {
    // The dialog is still inside its own signal here; it goes once the loop is idle.
    SearchDialog* closing = dialog_.release();
    Glib::signal_idle().connect_once([closing] { delete closing; });
  });
  dialog_->show();
}

}  // namespace tavirel
