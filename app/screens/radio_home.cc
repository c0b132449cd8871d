/*
 * Lays out the main screen as an overlay: a stack of routes whose "home" layer holds the bars, the
 * banners and the tab pages, with a snack bar floating above it. Controller notifications and tab
 * switches both end in refresh(), which re-reads the controller, builds the selected page on its
 * first visit and updates the pages built earlier; playback notifications update the mini player
 * alone. The recordings and account pages are pushed over "home" and leave through popPage(),
 * which puts off their destruction. Coroutines here copy alive_ before they wait, because the
 * screen may be gone when they resume.
 */
#include "app/screens/radio_home.h"

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/screens/account_edit_page.h"
#include "app/screens/alarms_page.h"
#include "app/screens/browse_page.h"
#include "app/screens/conflict_dialog.h"
#include "app/screens/favorites_page.h"
#include "app/screens/home_shortcuts.h"
#include "app/screens/login_dialog.h"
#include "app/screens/mini_player.h"
#include "app/screens/profile_page.h"
#include "app/screens/recent_page.h"
#include "app/screens/recordings_page.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {
// One tab of the navigation bar. The key names both the tab's button ("tab-alarms") and its page
// in the stack; the two texts are handed to tr() when they are needed.
struct TabSpec {
  const char* key;
  const char* zh;
  const char* en;
  const char* icon;
};

// The order must match the tab index constants: page(), titles() and tabs_ are all indexed by the
// same number, so moving an entry here alone would put a page under the wrong label.
constexpr std::array<TabSpec, 5> kTabs = {{
    {"favorites", "收藏", "Favorites", "emblem-favorite-symbolic"},
    {"stations", "电台", "Stations", "audio-x-generic-symbolic"},
    {"recent", "最近", "Recent", "document-open-recent-symbolic"},
    {"alarms", "闹钟", "Alarms", "alarm-symbolic"},
    {"me", "我的", "Me", "avatar-default-symbolic"},
}};

constexpr unsigned kSnackBarMilliseconds = 4000;

}  // namespace

// Translates anew on each call, so a caller that runs after a change of language gets the new
// texts, in the order of kTabs.
std::vector<std::string> RadioHome::titles() {
  std::vector<std::string> out;
  for (const auto& tab : kTabs) out.push_back(tr(tab.zh, tab.en));
  return out;
}

// Builds the widgets first, then fills them with refresh(), and only then subscribes to the
// controller. The mini player has to exist before that refresh, which ends by updating it.
RadioHome::RadioHome(RadioController& controller) : controller_(controller) {
  set_name("radio-home");
  routes_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  routes_.add(column_, "home");
  add(routes_);
  buildAppBar();
  column_.pack_start(progress_, Gtk::PACK_SHRINK);
  buildBanners();

  pages_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  pages_.set_vexpand(true);
  column_.pack_start(pages_, Gtk::PACK_EXPAND_WIDGET);

  miniPlayer_ = Gtk::manage(new MiniPlayer(*this));
  column_.pack_start(*miniPlayer_, Gtk::PACK_SHRINK);
  buildNavigationBar();
  column_.pack_start(navigationBar_, Gtk::PACK_SHRINK);

  snackText_.set_line_wrap(true);
  snackText_.set_max_width_chars(80);
  auto* snack = Gtk::manage(new Gtk::Box());
  snack->set_name("snack-bar");
  snack->get_style_context()->add_class("snack-bar");
  snack->pack_start(snackText_);
  snackRevealer_.add(*snack);
  snackRevealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  snackRevealer_.set_halign(Gtk::ALIGN_CENTER);
  snackRevealer_.set_valign(Gtk::ALIGN_END);
  snackRevealer_.set_margin_bottom(96);
  // The snack bar lies over the route stack, not inside "home", so it can also be seen while a
  // pushed page covers the tabs.
  add_overlay(snackRevealer_);

  // This runs before the flags below are set: show_all() skips a flagged widget together with its
  // children, which would leave a banner's text and buttons hidden even after the banner itself is
  // made visible.
  show_all();
  // Widgets shown only in some states keep their own visibility when a parent shows all.
  for (Gtk::Widget* conditional : std::initializer_list<Gtk::Widget*>{
           &localButton_, &searchButton_, &syncButton_, &progress_, &messageBanner_,
           &conflictBanner_, &pendingNote_, miniPlayer_}) {
    conditional->set_no_show_all(true);
  }
  // Settles the visibility of the conditional widgets, which show_all() has just switched on, and
  // builds the page of the starting tab.
  refresh();

  controllerChanges_ = controller_.addListener([this] { refresh(); });
  playbackChanges_ = controller_.playbackUi().addListener([this] { refreshMiniPlayer(); });
  shortcuts_ = std::make_unique<HomeShortcuts>(*this);
  // Back in the foreground (the window active again, perhaps after a suspend): the alarms'
  // next ring times are computed afresh.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) {
    // The screen can move to another window or lose its window, so the watch on the previous one
    // ends first; otherwise the old window would go on triggering the schedule.
    windowActive_.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (!window) return;
    windowActive_ = window->property_is_active().signal_changed().connect([this, window] {
      // The property changes on losing the focus too; only gaining it counts.
      if (window->is_active()) controller_.refreshAlarmSchedule();
    });
  });
  // The screen is shown for the first time: start-up of the controller begins now.
  async::spawn(initialize());
}

// Clearing the flag comes first: coroutines still waiting hold their own copy of the pointer and
// read it before they touch the screen again. The connections cut below have handlers that capture
// this.
RadioHome::~RadioHome() {
  *alive_ = false;
  windowActive_.disconnect();
  shortcuts_.reset();
  pulse_.disconnect();
  snackTimeout_.disconnect();
  dropPoppedPages_.disconnect();
  // Their handlers reach back here: they go while the screen is still whole.
  loginDialog_.reset();
  conflictDialog_.reset();
  accountPage_.reset();
}

// The copy of alive_ lives in the coroutine's frame and so outlasts the screen; after the wait it
// must be read before any member is.
async::Task<void> RadioHome::initialize() {
  auto alive = alive_;
  co_await controller_.initialize();
  if (!*alive) co_return;
  // The filters are taken over before the refresh, so that pages updated by it can already read
  // them.
  browseFilters = controller_.filters();
  refresh();
}

void RadioHome::buildAppBar() {
  appBar_.set_name("app-bar");
  appBar_.get_style_context()->add_class("app-bar");
  title_.get_style_context()->add_class("title");
  title_.set_xalign(0);
  appBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  iconButton(localButton_, "find-local-stations", "find-location-symbolic");
  iconButton(searchButton_, "search-stations", "system-search-symbolic");
  iconButton(syncButton_, "sync-settings", "emblem-synchronizing-symbolic");
  // browsePage() builds the Stations page if it has not been visited yet, so these handlers work
  // whichever tab came first.
  localButton_.signal_clicked().connect([this] { browsePage().runLocal(); });
  searchButton_.signal_clicked().connect([this] { browsePage().openSearchDialog(); });
  syncButton_.signal_clicked().connect([this] { async::spawn(act(controller_.refreshState())); });
  // pack_end() fills from the right edge inwards: the sync button ends up outermost, with search
  // and then local to its left.
  appBar_.pack_end(syncButton_, Gtk::PACK_SHRINK);
  appBar_.pack_end(searchButton_, Gtk::PACK_SHRINK);
  appBar_.pack_end(localButton_, Gtk::PACK_SHRINK);
  column_.pack_start(appBar_, Gtk::PACK_SHRINK);
  progress_.set_name("home-progress");
  // With the 80 ms timer of refreshAppBar(), a step of 0.08 needs 12.5 pulses to cross the bar,
  // which takes about one second.
  progress_.set_pulse_step(0.08);
}

// Sets up the structure, styles and handlers once. The button labels, the texts and the visibility
// come from refreshBanners(), so that they follow the language and the controller's state.
void RadioHome::buildBanners() {
  messageBanner_.set_name("message-banner");
  messageBanner_.get_style_context()->add_class("banner");
  messageText_.set_name("message-banner-text");
  messageText_.set_xalign(0);
  messageText_.set_line_wrap(true);
  messageClose_.set_name("message-banner-close");
  messageRetry_.set_name("message-banner-retry");
  messageBanner_.pack_start(messageText_, Gtk::PACK_EXPAND_WIDGET);
  // Packed from the end, so Retry is the rightmost button and Close stands before it.
  messageBanner_.pack_end(messageRetry_, Gtk::PACK_SHRINK);
  messageBanner_.pack_end(messageClose_, Gtk::PACK_SHRINK);
  messageClose_.signal_clicked().connect([this] {
    controller_.clearMessage();
    refresh();
  });
  // Retry always runs the local-stations lookup, whatever the message was about, and leaves the
  // Stations tab as "Find local stations" does: busy while it runs, in local mode after it.
  messageRetry_.signal_clicked().connect([this] { browsePage().runLocal(); });
  column_.pack_start(messageBanner_, Gtk::PACK_SHRINK);

  conflictBanner_.set_name("conflict-banner");
  conflictBanner_.get_style_context()->add_class("banner");
  conflictText_.set_name("conflict-banner-text");
  conflictText_.set_xalign(0);
  conflictText_.set_line_wrap(true);
  conflictChoose_.set_name("conflict-banner-choose");
  conflictChoose_.signal_clicked().connect([this] { conflictDialog(); });
  conflictBanner_.pack_start(conflictText_, Gtk::PACK_EXPAND_WIDGET);
  conflictBanner_.pack_end(conflictChoose_, Gtk::PACK_SHRINK);
  column_.pack_start(conflictBanner_, Gtk::PACK_SHRINK);

  pendingNote_.set_name("sync-pending-note");
  pendingNote_.set_xalign(0);
  pendingNote_.set_ellipsize(Pango::ELLIPSIZE_END);
  pendingNote_.set_margin_start(16);
  pendingNote_.set_margin_end(16);
  pendingNote_.set_margin_top(4);
  pendingNote_.set_margin_bottom(4);
  pendingNote_.get_style_context()->add_class("secondary-text");
  column_.pack_start(pendingNote_, Gtk::PACK_SHRINK);
}

// Creates the tab buttons with empty labels; refresh() fills in the names and marks the selected
// one. The bar owns the widgets, and tabs_ keeps plain pointers to them.
void RadioHome::buildNavigationBar() {
  navigationBar_.set_name("navigation-bar");
  navigationBar_.get_style_context()->add_class("nav-bar");
  navigationBar_.set_homogeneous(true);
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_name(std::string("tab-") + kTabs[i].key);
    button->set_relief(Gtk::RELIEF_NONE);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* indicator = Gtk::manage(new Gtk::Box());
    indicator->get_style_context()->add_class("indicator");
    indicator->set_halign(Gtk::ALIGN_CENTER);
    indicator->add(*Gtk::manage(new Gtk::Image(kTabs[i].icon, Gtk::ICON_SIZE_LARGE_TOOLBAR)));
    auto* label = Gtk::manage(new Gtk::Label());
    column->pack_start(*indicator, Gtk::PACK_SHRINK);
    column->pack_start(*label, Gtk::PACK_SHRINK);
    button->add(*column);
    // The index is captured by value, so each button keeps its own number after the loop has moved
    // on.
    button->signal_clicked().connect([this, i] { selectTab(static_cast<int>(i)); });
    navigationBar_.pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
    tabs_[i] = Tab{button, label};
  }
}

// Returns the page of a tab, building it on the first request and keeping it afterwards, without
// switching to it. The index must be within kTabs, since it also picks the stack name below; the
// default branch serves the Me tab.
Gtk::Widget& RadioHome::page(int index) {
  // Every page shows the state it is built in (the others refresh themselves when made).
  Gtk::Widget* built = nullptr;
  switch (index) {
    case kFavoritesTab:
      if (favoritesPage_) return *favoritesPage_;
      built = favoritesPage_ = Gtk::manage(new FavoritesPage(*this));
      break;
    case kStationsTab:
      if (browsePage_) return *browsePage_;
      built = browsePage_ = Gtk::manage(new BrowsePage(*this));
      break;
    case kRecentTab:
      if (recentPage_) return *recentPage_;
      built = recentPage_ = Gtk::manage(new RecentPage(*this));
      recentPage_->refresh();
      break;
    case kAlarmsTab:
      if (alarmsPage_) return *alarmsPage_;
      built = alarmsPage_ = Gtk::manage(new AlarmsPage(*this));
      alarmsPage_->refresh();
      break;
    default:
      if (profilePage_) return *profilePage_;
      built = profilePage_ = Gtk::manage(new ProfilePage(*this));
      break;
  }
  built->get_style_context()->add_class("page");
  // A Gtk::Stack can only switch to a child that is visible, so the page is shown before refresh()
  // selects it.
  built->show_all();
  pages_.add(*built, kTabs[index].key);
  return *built;
}

// Gives access to the page without selecting its tab. page() is called for its side effect of
// setting the member, which is null until then.
AlarmsPage& RadioHome::alarmsPage() {
  page(kAlarmsTab);
  return *alarmsPage_;
}

ProfilePage& RadioHome::profilePage() {
  page(kMeTab);
  return *profilePage_;
}

BrowsePage& RadioHome::browsePage() {
  page(kStationsTab);
  return *browsePage_;
}

// An index outside the bar, such as -1 or 5, is ignored. Choosing the current tab again is not
// skipped: it refreshes the screen once more.
void RadioHome::selectTab(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  tabIndex_ = index;
  refresh();
}

// Brings the whole screen in line with the controller, the selected tab and the language. It runs
// on each main notification, so its steps must be harmless when repeated with nothing changed.
void RadioHome::refresh() {
  const auto labels = titles();
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i].label->set_text(labels[i]);
    tabs_[i].button->get_accessible()->set_name(labels[i]);
    auto style = tabs_[i].button->get_style_context();
    if (static_cast<int>(i) == tabIndex_) {
      style->add_class("selected");
    } else {
      style->remove_class("selected");
    }
  }
  if (recordingsPage_) recordingsPage_->retranslate();
  // Signed out (from here or by the cloud): the account page has nothing left to edit.
  if (accountPage_ && !controller_.account()) closeAccountPage();
  // Recorded before page() can build one. On the first visit to Alarms, before[kAlarmsTab] is
  // null, page() builds and refreshes the page, and the check further down does not refresh it a
  // second time.
  const std::array<Gtk::Widget*, 5> before = {favoritesPage_, browsePage_, recentPage_, alarmsPage_,
                                              profilePage_};
  pages_.set_visible_child(page(tabIndex_));
  refreshAppBar();
  refreshBanners();
  // A page built just now already shows the state.
  if (before[kFavoritesTab]) favoritesPage_->refresh();
  if (before[kStationsTab]) browsePage_->refresh();
  if (before[kRecentTab]) recentPage_->refresh();
  if (before[kAlarmsTab]) alarmsPage_->refresh();
  if (before[kMeTab]) profilePage_->refresh();
  refreshMiniPlayer();
}

void RadioHome::refreshAppBar() {
  title_.set_text(titles()[tabIndex_]);
  const bool stations = tabIndex_ == kStationsTab;
  localButton_.set_visible(stations);
  searchButton_.set_visible(stations);
  localButton_.set_sensitive(!browseBusy);
  setTooltip(localButton_, tr("定位本地电台", "Find local stations"));
  setTooltip(searchButton_, tr("搜索电台", "Search stations"));
  syncButton_.set_visible(controller_.account().has_value());
  syncButton_.set_sensitive(!controller_.syncing());
  setTooltip(syncButton_, tr("同步个人设置", "Sync settings"));

  // What counts as busy depends on the tab: Stations follows the catalogue and ignores a running
  // sync, while the other tabs follow start-up and sync. browseBusy counts on all of them.
  const bool busy = stations ? controller_.catalogueLoading() || browseBusy
                             : controller_.initializing() || controller_.syncing() || browseBusy;
  progress_.set_visible(busy);
  // The timer starts only if none is running. Repeated refreshes while busy would otherwise add
  // timers, each pulsing the bar and only the last one still reachable to be stopped.
  if (busy && !pulse_.connected()) {
    pulse_ = Glib::signal_timeout().connect(
        [this] {
          progress_.pulse();
          return true;
        },
        80);
  } else if (!busy && pulse_.connected()) {
    pulse_.disconnect();
    // Pulsing left the bar in activity mode, whose animation ticks every frame even while the
    // bar is hidden; a fraction ends that mode.
    progress_.set_fraction(0.0);
  }
}

void RadioHome::refreshBanners() {
  const auto& message = controller_.message();
  messageBanner_.set_visible(message.has_value());
  // Without a message the old text stays in the hidden banner.
  if (message) messageText_.set_text(*message);
  messageClose_.set_label(tr("关闭", "Close"));
  messageRetry_.set_label(tr("重试", "Retry"));
  messageRetry_.set_sensitive(!browseBusy);

  const bool conflict = controller_.syncConflict();
  conflictBanner_.set_visible(conflict);
  conflictText_.set_text(
      tr("同步冲突：本机修改未被覆盖", "Sync conflict: local changes were preserved"));
  conflictChoose_.set_label(tr("选择版本", "Choose version"));
  // The note belongs to the Me tab and gives way to a conflict: with changes pending and a
  // conflict present, only the conflict banner shows.
  const bool pending = tabIndex_ == kMeTab && controller_.syncPending() && !conflict;
  pendingNote_.set_visible(pending);
  if (pending) {
    pendingNote_.set_text(controller_.offline()
                              ? tr("离线 · 个人修改已存本机，等待同步",
                                   "Offline · changes saved locally, waiting to sync")
                              : tr("有个人修改等待同步", "Personal changes are waiting to sync"));
  }
}

void RadioHome::refreshMiniPlayer() {
  miniPlayer_->refresh();
}

// Runs an operation and turns its failure into a snack bar text. The exception ends here, so
// callers can spawn the result without handling errors; if the screen has gone in the meantime,
// the failure is dropped silently.
async::Task<void> RadioHome::act(async::Task<void> operation) {
  auto alive = alive_;
  std::exception_ptr failure;
  try {
    co_await std::move(operation);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && *alive) showSnackBar(errorDisplayText(failure));
}

void RadioHome::showSnackBar(const std::string& text) {
  snackText_.set_text(text);
  snackRevealer_.set_reveal_child(true);
  // Gives a new text its full time. With one message at 0 s and another at 3 s, the first timer
  // would hide the second message after 1 s; restarted, the bar stays until 7 s.
  snackTimeout_.disconnect();
  snackTimeout_ = Glib::signal_timeout().connect(
      [this] {
        snackRevealer_.set_reveal_child(false);
        return false;
      },
      kSnackBarMilliseconds);
}

void RadioHome::showPlayer() {
  showPlayerSheet(*this);
}

Gtk::Window* RadioHome::window() {
  return dynamic_cast<Gtk::Window*>(get_toplevel());
}

// At most one login dialog is open: a further request brings the existing one to the front,
// keeping what was typed into it.
void RadioHome::loginDialog() {
  if (LoginDialog* open = loginDialog_.get()) {
    open->present();
    return;
  }
  loginDialog_.hold(std::make_unique<LoginDialog>(window(), controller_)).show();
}

void RadioHome::conflictDialog() {
  if (ConflictDialog* open = conflictDialog_.get()) {
    open->present();
    return;
  }
  // The choice is passed to the controller through act(), so a failed resolution is reported in
  // the snack bar.
  conflictDialog_
      .hold(std::make_unique<ConflictDialog>(
          window(),
          [this](bool keepLocal) { async::spawn(act(controller_.resolveConflict(keepLocal))); }))
      .show();
}

// The Me tab is selected first, so that going back from the recordings lands there. A page that is
// already open is refreshed and raised, not built twice.
void RadioHome::openRecordingHistory() {
  selectTab(kMeTab);
  if (recordingsPage_) {
    recordingsPage_->refresh();
  } else {
    recordingsPage_ =
        std::make_unique<RecordingsPage>(*this, controller_.paths(), recordingsChannel_);
    recordingsPage_->signalBack().connect([this] { closeRecordingHistory(); });
    routes_.add(*recordingsPage_, "recordings");
    // Needed before the switch below, as the stack does not turn to a hidden child.
    recordingsPage_->show();
  }
  routes_.set_visible_child("recordings");
}

void RadioHome::closeRecordingHistory() {
  if (!recordingsPage_) return;
  // The move empties recordingsPage_ before popPage() starts, and popPage() relies on that to tell
  // whether the recordings are still open.
  popPage(std::move(recordingsPage_));
}

// Does nothing when signed out, matching refresh(), which closes this page once the account is
// gone.
void RadioHome::openAccountPage() {
  if (!controller_.account()) return;
  selectTab(kMeTab);
  if (!accountPage_) {
    accountPage_ = std::make_unique<AccountEditPage>(*this);
    accountPage_->signalBack().connect([this] { closeAccountPage(); });
    routes_.add(*accountPage_, "account");
    accountPage_->show();
  }
  routes_.set_visible_child("account");
}

// Reached both from the page's back signal and from refresh() after a sign-out; the check makes a
// second call harmless.
void RadioHome::closeAccountPage() {
  if (!accountPage_) return;
  popPage(std::move(accountPage_));
}

// Takes a pushed page off the stack and destroys it later. The caller has already given up its
// pointer: closing the account page over open recordings leads back to them, while closing the
// recordings leads to "home".
void RadioHome::popPage(std::unique_ptr<Gtk::Widget> page) {
  // Another pushed page may still be under it.
  if (recordingsPage_) {
    routes_.set_visible_child("recordings");
  } else {
    routes_.set_visible_child("home");
  }
  routes_.remove(*page);
  // The page is kept alive for now because its own back signal may still be running; deleting it
  // here would destroy the object whose handler is being executed.
  poppedPages_.push_back(std::move(page));
  // One idle callback is enough for several pages popped in a row, since it clears the whole list.
  if (dropPoppedPages_.connected()) return;
  dropPoppedPages_ = Glib::signal_idle().connect([this] {
    poppedPages_.clear();
    // Returning false ends the connection, so the next pop finds it unconnected and schedules a
    // new clean-up.
    return false;
  });
}

}  // namespace tavirel
