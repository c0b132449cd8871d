/*
 * Builds and runs the modal window that controls the current station from above the home screen's
 * window. showPlayerSheet brings up the sheet registered in the home widget's data under sheetKey,
 * or makes a new one. The constructor builds the widgets, registers the sheet, fills it through
 * refresh and only then subscribes to the controller's two channels; the button handlers call the
 * controller, and refresh shows what came of it. Closing is hiding: on_hide unregisters the sheet
 * and deletes it from an idle callback, while onHomeGone deletes it at once. A process-wide GDK
 * event handler lets close requests through the sheet's modal grab.
 */
#include "app/screens/player_sheet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "app/l10n/l10n.h"
#include "app/screens/home_shortcuts.h"
#include "app/screens/mini_player.h"
#include "app/screens/radio_home.h"
#include "app/screens/station_tile.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {
constexpr int kIconSize = 32;
// An upper bound only: applySizeLimits takes the parent window's width when that is smaller.
constexpr int kMaxWidth = 640;
constexpr double kMaxHeightShare = 0.85;
// Six homogeneous controls without spacing share this width, which gives each 408 / 6 = 68 pixels.
constexpr int kControlsWidth = 408;
// Room the grab handle and the frame's padding take above and below the scrolled content.
constexpr int kChromeHeight = 40;
// How far the handle must be dragged down before the sheet closes.
constexpr double kDragToClose = 48;
// Matches the frame's border-radius in the theme.
constexpr int kCornerRadius = 20;
// Minutes, in menu order; 0 cancels the timer. refreshControls labels the menu items by their
// index in this array, so items and choices must stay in the same order.
constexpr std::array<int, 7> kSleepChoices = {0, 15, 30, 45, 60, 75, 90};

// The one key for storing, finding and removing the sheet in the home widget's data. Being a
// function static, the quark is created on first use.
const Glib::Quark& sheetKey() {
  static const Glib::Quark key("tavirel-player-sheet");
  return key;
}

// Runs on every refresh, so an unchanged icon name is left alone. The pixel size overrides the
// nominal size that goes with ICON_SIZE_DND.
void setIcon(Gtk::Image& image, const std::string& icon) {
  if (image.get_icon_name() != icon) image.set_from_icon_name(icon, Gtk::ICON_SIZE_DND);
  image.set_pixel_size(kIconSize);
}

// May be repeated with the same `on`: GTK ignores adding a class that is present and removing one
// that is absent.
void setClass(Gtk::Widget& widget, const char* name, bool on) {
  auto style = widget.get_style_context();
  if (on) {
    style->add_class(name);
  } else {
    style->remove_class(name);
  }
}

// `error` picks the style class once, when the label is built. Wrapping together with the limit of
// 60 characters keeps a long message from asking for a very wide sheet.
void statusLabel(Gtk::Label& label, const char* name, bool error) {
  label.set_name(name);
  label.set_line_wrap(true);
  label.set_justify(Gtk::JUSTIFY_CENTER);
  label.set_max_width_chars(60);
  label.get_style_context()->add_class(error ? "error-text" : "status-text");
}

// A rectangle with rounded corners, one strip per corner row, for windows that cannot be
// transparent.
Cairo::RefPtr<Cairo::Region> roundedRegion(int width, int height, int radius) {
  auto region = Cairo::Region::create();
  // Limits the radius to half the shorter side, so the top and bottom strips never overlap and the
  // middle rectangle's height never turns negative.
  radius = std::min({radius, width / 2, height / 2});
  for (int row = 0; row < radius; ++row) {
    // Distance from the middle of this pixel row to the centre of the corner's circle. With radius
    // 20, row 0 has dy 19.5, a half chord of sqrt(400 - 380.25), about 4.4, rounded to 4, and so
    // an inset of 16; row 19 has dy 0.5 and an inset of 0.
    const double dy = radius - row - 0.5;
    const int inset = radius - static_cast<int>(std::lround(std::sqrt(radius * radius - dy * dy)));
    region->do_union(Cairo::RectangleInt{inset, row, width - 2 * inset, 1});
    // The same strip mirrored at the bottom edge.
    region->do_union(Cairo::RectangleInt{inset, height - 1 - row, width - 2 * inset, 1});
  }
  region->do_union(Cairo::RectangleInt{0, radius, width, height - 2 * radius});
  return region;
}

// Megabytes with two decimals, independent of the numeric locale.
std::string megabytes(std::int64_t bytes) {
  // Large enough for any count: the largest 64-bit value gives 13 digits before the point, so with
  // sign, point and two decimals 17 characters suffice.
  std::array<char, 32> buffer{};
  // 1572864 bytes are 1.5 of these units and come out as "1.50". to_chars writes a point in every
  // locale.
  const double value = static_cast<double>(bytes) / 1048576.0;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::fixed, 2);
  return std::string(buffer.data(), result.ptr);
}
}  // namespace

// A drawing area has no natural size of its own, so the size is requested; centring keeps a larger
// parent from stretching it.
HeartIcon::HeartIcon(int size) {
  set_size_request(size, size);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

void HeartIcon::setFilled(bool filled) {
  // refresh passes the state on every notification; only a real change costs a redraw.
  if (filled == filled_) return;
  filled_ = filled;
  queue_draw();
}

bool HeartIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = std::min(get_allocated_width(), get_allocated_height());
  // The colour of the current style state, so the heart follows the theme, including states such
  // as hover or insensitive.
  const auto colour = get_style_context()->get_color(get_style_context()->get_state());
  // The path is laid out in a unit square scaled to the largest centred square of the allocation.
  // Cairo keeps the current path across restore, so the transform is undone before stroking and
  // the line width below counts in pixels instead of being multiplied by `size`.
  cr->save();
  cr->translate((get_allocated_width() - size) / 2, (get_allocated_height() - size) / 2);
  cr->scale(size, size);
  // Starts at the bottom tip, goes up the left lobe to the notch at (0.5, 0.25) and comes down the
  // right lobe, whose points mirror the left ones around x = 0.5.
  cr->move_to(0.5, 0.86);
  cr->curve_to(0.44, 0.8, 0.08, 0.58, 0.08, 0.36);
  cr->curve_to(0.08, 0.21, 0.19, 0.12, 0.3, 0.12);
  cr->curve_to(0.4, 0.12, 0.47, 0.18, 0.5, 0.25);
  cr->curve_to(0.53, 0.18, 0.6, 0.12, 0.7, 0.12);
  cr->curve_to(0.81, 0.12, 0.92, 0.21, 0.92, 0.36);
  cr->curve_to(0.92, 0.58, 0.56, 0.8, 0.5, 0.86);
  cr->close_path();
  cr->restore();
  cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
  if (filled_) {
    cr->fill();
  } else {
    // A 32 pixel heart gets a line of about 2.3 pixels; below 21 pixels the minimum of 1.5
    // applies.
    cr->set_line_width(std::max(1.5, size / 14));
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->stroke();
  }
  return true;
}

// At most one registered sheet per home: a second request raises the open one. The new sheet is
// not stored here, because it registers itself in its constructor and deletes itself after hiding.
void showPlayerSheet(RadioHome& home) {
  if (auto* open = PlayerSheet::openOver(home)) {
    open->present();
    return;
  }
  auto* sheet = new PlayerSheet(home);
  sheet->present();
}

namespace {

// Hides the player sheet whose modal grab covers `window`, if there is one.
void closeSheetOver(GtkWindow* window) {
  // Other modal dialogs can hold the grab too. Only a window that is transient for `window` and
  // carries the name set in the PlayerSheet constructor is hidden, so the two names must stay
  // equal.
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window));
  if (grab && GTK_IS_WINDOW(grab) && gtk_window_get_transient_for(GTK_WINDOW(grab)) == window &&
      g_strcmp0(gtk_widget_get_name(grab), "player-sheet") == 0) {
    gtk_widget_hide(grab);
  }
}

// GTK drops a close request (the window manager's close button) for a window under another
// window's modal grab. The sheet looks like part of the main window and has no close button
// of its own, so such a request closes the sheet and then goes on to the main window.
void passCloseRequests(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE && event->any.window) {
    gpointer owner = nullptr;
    // GTK stores the owning widget as the user data of a GDK window; only a request aimed at a
    // GtkWindow is of interest.
    gdk_window_get_user_data(event->any.window, &owner);
    if (owner && GTK_IS_WINDOW(owner)) closeSheetOver(GTK_WINDOW(owner));
  }
  // This handler replaces GTK's own, so every event must be passed on or the whole program stops
  // reacting. By now a hidden sheet has released its grab, and the close request reaches its
  // window.
  gtk_main_do_event(event);
}

}  // namespace

void requestWindowClose(GtkWindow* window) {
  // The sheet goes first, so that its grab is released before GTK handles the close request.
  closeSheetOver(window);
  gtk_window_close(window);
}

// Null when no sheet is registered. A sheet leaves the registry as soon as it hides, so one that
// only waits for its deletion is not returned.
PlayerSheet* PlayerSheet::openOver(RadioHome& home) {
  return static_cast<PlayerSheet*>(home.get_data(sheetKey()));
}

PlayerSheet::PlayerSheet(RadioHome& home) : home_(home) {
  // The static's initializer runs once per process, with the first sheet. The handler stays
  // installed after that sheet is gone and serves all later ones.
  static const bool passingCloseRequests = [] {
    gdk_event_handler_set(passCloseRequests, nullptr, nullptr);
    return true;
  }();
  (void)passingCloseRequests;
  set_name("player-sheet");
  get_style_context()->add_class("player-sheet-window");
  set_decorated(false);
  // closeSheetOver and onButtonPress both rely on the grab that a modal window takes while shown.
  set_modal(true);
  set_resizable(false);
  set_skip_taskbar_hint(true);
  set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  if (auto* parent = home_.window()) {
    set_transient_for(*parent);
    // The modal grab must cover the main window for a tap on it to reach the sheet.
    if (parent->has_group()) parent->get_group()->add_window(*this);
  }
  // Rounded corners need a window that can be transparent; without a compositor the frame
  // fills the window's rectangle.
  auto screen = get_screen();
  if (screen->is_composited()) {
    if (auto visual = screen->get_rgba_visual()) {
      // The visual has to be chosen before the window is realized, hence here in the constructor.
      // While composited_ stays false, on_size_allocate cuts the corners with a window shape
      // instead.
      gtk_widget_set_visual(GTK_WIDGET(gobj()), visual->gobj());
      get_style_context()->add_class("composited");
      composited_ = true;
    }
  }
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::KEY_PRESS_MASK);
  // Connected with `false` to run before the default handler, so a tap outside the sheet is caught
  // first.
  signal_button_press_event().connect(sigc::mem_fun(*this, &PlayerSheet::onButtonPress), false);

  frame_.set_name("player-sheet-frame");
  frame_.get_style_context()->add_class("player-sheet");
  add(frame_);

  handle_.set_name("player-sheet-handle");
  handle_.get_style_context()->add_class("grab-handle");
  handle_.set_size_request(36, 4);
  handle_.set_halign(Gtk::ALIGN_CENTER);
  handle_.set_valign(Gtk::ALIGN_CENTER);
  // The event area is 22 pixels high around a 4 pixel bar, which makes the handle easier to hit.
  // The event box also supplies the window that receives pointer events, which a plain box lacks.
  handleArea_.set_size_request(-1, 22);
  handleArea_.add(handle_);
  handleArea_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                         Gdk::POINTER_MOTION_MASK);
  handleArea_.signal_button_press_event().connect([this](GdkEventButton* event) {
    dragStartY_ = event->y_root;
    dragging_ = true;
    return true;
  });
  handleArea_.signal_motion_notify_event().connect([this](GdkEventMotion* event) {
    // Measured in screen coordinates from the press: pressed at y 300, the sheet closes once the
    // pointer reaches y 348. Upward movement gives a negative distance and does nothing.
    if (dragging_ && event->y_root - dragStartY_ >= kDragToClose) {
      // Cleared before closing, so further motion events before the release do not close again.
      dragging_ = false;
      close();
    }
    return true;
  });
  handleArea_.signal_button_release_event().connect([this](GdkEventButton*) {
    dragging_ = false;
    return true;
  });
  frame_.pack_start(handleArea_, Gtk::PACK_SHRINK);

  content_.set_name("player-sheet-content");
  content_.get_style_context()->add_class("player-sheet-content");
  logoSlot_.set_halign(Gtk::ALIGN_CENTER);
  content_.pack_start(logoSlot_, Gtk::PACK_SHRINK);
  name_.set_name("player-sheet-name");
  name_.get_style_context()->add_class("player-sheet-name");
  name_.set_line_wrap(true);
  name_.set_justify(Gtk::JUSTIFY_CENTER);
  name_.set_max_width_chars(40);
  content_.pack_start(name_, Gtk::PACK_SHRINK);
  song_.label().set_justify(Gtk::JUSTIFY_CENTER);
  song_.label().set_max_width_chars(60);
  content_.pack_start(song_, Gtk::PACK_SHRINK);
  languages_.set_name("player-sheet-languages");
  languages_.get_style_context()->add_class("secondary-text");
  languages_.set_line_wrap(true);
  languages_.set_justify(Gtk::JUSTIFY_CENTER);
  languages_.set_max_width_chars(60);
  content_.pack_start(languages_, Gtk::PACK_SHRINK);
  buildControls();
  buildStatusLines();

  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The sheet is as high as its content needs, until the maximum set by applySizeLimits is
  // reached; from there on the content scrolls.
  scroller_.set_propagate_natural_height(true);
  scroller_.add(content_);
  frame_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

  // Shows the contents but not the window, which appears when the caller presents it. The status
  // lines are exempt through set_no_show_all.
  frame_.show_all();
  home_.set_data(sheetKey(), this);
  // home_ is a plain reference, so the sheet has to learn when the home widget is destroyed.
  home_.add_destroy_notify_callback(this, &PlayerSheet::onHomeGone);
  refresh();
  auto& controller = home_.controller();
  // Subscribed last, so a notification cannot reach a sheet that is still being built.
  controllerChanges_ = controller.addListener([this] { refresh(); });
  playbackChanges_ = controller.playbackUi().addListener([this] { refresh(); });
}

PlayerSheet::~PlayerSheet() {
  // Needed when onHomeGone deletes the sheet while the idle deletion is still pending; otherwise
  // the idle callback would delete it a second time.
  pendingDelete_.disconnect();
  if (!homeGone_) {
    home_.remove_destroy_notify_callback(this);
    // on_hide may have unregistered this sheet already and a new one may have taken its place;
    // that registration must stay.
    if (openOver(home_) == this) home_.remove_data(sheetKey());
  }
}

void* PlayerSheet::onHomeGone(void* data) {
  auto* sheet = static_cast<PlayerSheet*>(data);
  // Set before the deletion, so that neither the destructor nor on_hide touches the home widget
  // while it is being destroyed.
  sheet->homeGone_ = true;
  delete sheet;
  return nullptr;
}

void PlayerSheet::close() {
  // on_hide does the rest, just as when closeSheetOver hides the window directly.
  hide();
}

void PlayerSheet::on_hide() {
  Gtk::Window::on_hide();
  // Not inside the signal that hid it: the sheet is deleted once the loop is idle. From now
  // on opening the player makes a new sheet.
  if (!homeGone_ && openOver(home_) == this) home_.remove_data(sheetKey());
  // Ends both subscriptions now, so no refresh runs on a hidden sheet that waits for its deletion.
  controllerChanges_.reset();
  playbackChanges_.reset();
  // A second hide before the loop is idle must not schedule a second deletion.
  if (!pendingDelete_.connected()) {
    pendingDelete_ = Glib::signal_idle().connect([this] {
      // No member may be used after this line; the constant false tells GLib to drop the idle
      // source.
      delete this;
      return false;
    });
  }
}

void PlayerSheet::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Window::on_size_allocate(allocation);
  if (composited_) return;
  const int width = allocation.get_width();
  const int height = allocation.get_height();
  // Allocations often repeat the same size; the region is rebuilt only when the size changes.
  if (width == shapedWidth_ && height == shapedHeight_) return;
  shapedWidth_ = width;
  shapedHeight_ = height;
  shape_combine_region(roundedRegion(width, height, kCornerRadius));
}

bool PlayerSheet::on_key_press_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) {
    close();
    return true;
  }
  // Space, Ctrl+R and Ctrl+Q act here as on the main window, before a focused button.
  if (home_.shortcuts().handleInPlayer(*event)) return true;
  return Gtk::Window::on_key_press_event(event);
}

bool PlayerSheet::onButtonPress(GdkEventButton* event) {
  // While the sheet is shown its modal grab routes presses on the main window here: a tap
  // outside the sheet closes it.
  auto* own = get_window() ? get_window()->gobj() : nullptr;
  // Presses on the sheet's own widgets arrive on child windows whose toplevel is the sheet, so
  // comparing toplevels lets them pass on to the widgets.
  if (event->window && gdk_window_get_toplevel(event->window) != own) {
    close();
    return true;
  }
  return false;
}

void PlayerSheet::buildControls() {
  controls_.set_name("player-controls");
  controls_.get_style_context()->add_class("player-controls");
  controls_.set_homogeneous(true);
  controls_.set_halign(Gtk::ALIGN_CENTER);
  controls_.set_size_request(kControlsWidth, -1);

  auto setUp = [](Gtk::Button& button, const char* name, Gtk::Widget& image) {
    button.set_name(name);
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_focus_on_click(false);
    button.set_halign(Gtk::ALIGN_CENTER);
    button.set_valign(Gtk::ALIGN_CENTER);
    button.add(image);
  };
  setIcon(recordImage_, "media-record-symbolic");
  setUp(record_, "player-record", recordImage_);
  record_.get_style_context()->add_class("record");
  // The images of previous, next and sleep never change and are left to their buttons; those of
  // record and play/pause are members because refreshControls swaps their icons.
  auto* previousImage = Gtk::manage(new Gtk::Image());
  setIcon(*previousImage, "media-skip-backward-symbolic");
  setUp(previous_, "player-previous", *previousImage);
  setIcon(playPauseImage_, "media-playback-start-symbolic");
  setUp(playPause_, "player-play-pause", playPauseImage_);
  playPause_.get_style_context()->add_class("filled");
  auto* nextImage = Gtk::manage(new Gtk::Image());
  setIcon(*nextImage, "media-skip-forward-symbolic");
  setUp(next_, "player-next", *nextImage);
  setUp(favorite_, "player-favorite", heart_);
  favorite_.get_style_context()->add_class("favorite");

  sleep_.set_name("player-sleep");
  sleep_.set_relief(Gtk::RELIEF_NONE);
  sleep_.set_focus_on_click(false);
  sleep_.set_halign(Gtk::ALIGN_CENTER);
  sleep_.set_valign(Gtk::ALIGN_CENTER);
  auto* sleepImage = Gtk::manage(new Gtk::Image());
  setIcon(*sleepImage, "night-light-symbolic");
  sleep_.add(*sleepImage);
  buildSleepMenu();

  for (Gtk::Widget* control : std::array<Gtk::Widget*, 6>{&record_, &previous_, &playPause_, &next_,
                                                          &favorite_, &sleep_}) {
    controls_.pack_start(*control, Gtk::PACK_EXPAND_WIDGET);
  }
  content_.pack_start(controls_, Gtk::PACK_SHRINK);

  auto& controller = home_.controller();
  // Neither this handler nor those below change the buttons themselves: refreshControls sets icons
  // and states from the controller.
  record_.signal_clicked().connect(
      [this, &controller] { async::spawn(home_.act(controller.toggleRecording())); });
  previous_.signal_clicked().connect(
      [this, &controller] { async::spawn(home_.act(controller.skip(-1))); });
  playPause_.signal_clicked().connect(
      [this, &controller] { async::spawn(home_.act(controller.togglePlayback())); });
  next_.signal_clicked().connect(
      [this, &controller] { async::spawn(home_.act(controller.skip(+1))); });
  favorite_.signal_clicked().connect([this, &controller] {
    // Looked up at the time of the click; without a current station the click does nothing.
    if (const auto& station = controller.currentStation()) {
      async::spawn(home_.act(controller.toggleFavorite(*station)));
    }
  });
}

void PlayerSheet::buildSleepMenu() {
  sleepMenu_.set_name("player-sleep-menu");
  for (int minutes : kSleepChoices) {
    // Created without text: refreshControls writes the labels, so they follow the language in
    // force.
    auto* item = Gtk::manage(new Gtk::MenuItem());
    item->set_name("player-sleep-" + std::to_string(minutes));
    item->signal_activate().connect([this, minutes] { home_.controller().sleep(minutes); });
    sleepMenu_.append(*item);
  }
  // The menu is not a child of frame_, so the constructor's show_all does not reach its items.
  sleepMenu_.show_all();
  sleep_.set_popup(sleepMenu_);
}

void PlayerSheet::buildStatusLines() {
  status_.set_name("player-status");
  status_.set_halign(Gtk::ALIGN_CENTER);
  statusLabel(recordingStatus_, "player-recording-status", false);
  recordingFinished_.set_name("player-recording-finished");
  recordingFinished_.set_relief(Gtk::RELIEF_NONE);
  recordingFinished_.set_halign(Gtk::ALIGN_CENTER);
  recordingFinished_.get_style_context()->add_class("text-button");
  recordingFinished_.get_style_context()->add_class("link-button");
  recordingFinished_.signal_clicked().connect([this] {
    // Kept in a local because close() leads to the deletion of this sheet. The history opens after
    // the hiding has released the modal grab.
    auto& home = home_;
    close();
    home.openRecordingHistory();
  });
  statusLabel(recorderError_, "player-recorder-error", true);
  statusLabel(sleepStatus_, "player-sleep-countdown", false);
  statusLabel(message_, "player-message", true);
  status_.pack_start(recordingStatus_, Gtk::PACK_SHRINK);
  status_.pack_start(recordingFinished_, Gtk::PACK_SHRINK);
  status_.pack_start(recorderError_, Gtk::PACK_SHRINK);
  status_.pack_start(sleepStatus_, Gtk::PACK_SHRINK);
  status_.pack_start(message_, Gtk::PACK_SHRINK);
  // Keeps the constructor's later show_all from revealing lines that refreshStatusLines shows only
  // when they apply.
  for (auto* line : status_.get_children()) line->set_no_show_all(true);
  content_.pack_start(status_, Gtk::PACK_SHRINK);
}

void PlayerSheet::applySizeLimits() {
  auto* parent = get_transient_for();
  if (!parent) return;
  int parentWidth = 0;
  int parentHeight = 0;
  parent->get_size(parentWidth, parentHeight);
  const int width = std::min(kMaxWidth, parentWidth);
  // The share covers the whole sheet: a parent 800 pixels high allows 680, of which 640 remain for
  // the scrolled content after kChromeHeight.
  const int maxHeight = static_cast<int>(parentHeight * kMaxHeightShare);
  // The remembered sizes start at -1, so the first call with a parent applies both limits; later
  // calls act only on a change.
  if (width != shownWidth_) {
    set_size_request(width, -1);
    shownWidth_ = width;
  }
  if (maxHeight != shownMaxHeight_) {
    // The lower bound of 0 matters for a tiny parent, since GTK reads -1 as no limit at all.
    scroller_.set_max_content_height(std::max(0, maxHeight - kChromeHeight));
    shownMaxHeight_ = maxHeight;
  }
}

void PlayerSheet::refresh() {
  applySizeLimits();
  // Undecorated, but named for assistive technology and window lists.
  if (get_title() != tr("播放器", "Player")) set_title(tr("播放器", "Player"));
  const auto& station = home_.controller().currentStation();
  // Without a current station (it may have been disabled) the sheet shows nothing.
  scroller_.set_visible(station.has_value());
  // refreshControls needs a current station, so the update ends here without one. The widgets keep
  // their old contents, hidden with the scroller.
  if (!station) return;

  logoSlot_.setStation(*station);
  setText(name_, station->name());
  song_.setTitle(home_.controller().streamTitle());
  setText(languages_, station->language().empty()
                          ? tr("语言未知", "Unknown language")
                          : station->flag() + "  " + joined(station->language(), " / "));
  refreshControls();
  refreshStatusLines();
}

void PlayerSheet::refreshControls() {
  auto& controller = home_.controller();
  const RecorderStatus recorder = controller.recorderStatus();
  setIcon(recordImage_,
          recorder.recording ? "media-playback-stop-symbolic" : "media-record-symbolic");
  // Connecting is tested before recording, so its text wins if both are set.
  setTooltip(record_, recorder.connecting  ? tr("录音连接中", "Connecting recorder")
                      : recorder.recording ? tr("停止录音", "Stop recording")
                                           : tr("录音", "Record"));
  // No click gets through while the recorder is starting or stopping, so a toggle cannot fall
  // between two states.
  record_.set_sensitive(!recorder.connecting && !recorder.stopping);

  const bool playing = controller.playing();
  setIcon(playPauseImage_,
          playing ? "media-playback-pause-symbolic" : "media-playback-start-symbolic");
  setTooltip(playPause_, playing ? tr("暂停", "Pause") : tr("播放", "Play"));
  setTooltip(previous_, tr("上一台", "Previous station"));
  setTooltip(next_, tr("下一台", "Next station"));

  // Dereferences the current station without a test; refresh has already returned if there is
  // none.
  const bool marked = controller.favorite(controller.currentStation()->id());
  heart_.setFilled(marked);
  setClass(favorite_, "on", marked);
  setTooltip(favorite_, tr("收藏", "Favorite"));

  setTooltip(sleep_,
             tr("睡眠定时（仅进程存活有效）", "Sleep timer (while app process is running)"));
  const auto items = sleepMenu_.get_children();
  // Item i belongs to kSleepChoices[i], for example item 1 to "Stop in 15 minutes". A label is
  // written only when it differs, as after a change of language.
  for (std::size_t i = 0; i < items.size() && i < kSleepChoices.size(); ++i) {
    auto* item = dynamic_cast<Gtk::MenuItem*>(items[i]);
    const std::string n = std::to_string(kSleepChoices[i]);
    const std::string label = kSleepChoices[i] == 0
                                  ? tr("取消定时", "Cancel timer")
                                  : tr(n + " 分钟后关闭", "Stop in " + n + " minutes");
    if (item && item->get_label() != label) item->set_label(label);
  }
}

void PlayerSheet::refreshStatusLines() {
  auto& controller = home_.controller();
  // A local copy, so all recorder lines below describe the same moment and the reference to its
  // lastError stays valid to the end.
  const RecorderStatus recorder = controller.recorderStatus();
  const bool recording = recorder.recording;
  // The lines are shown and hidden independently of each other. A hidden line keeps its old text,
  // which is replaced before it is shown again.
  recordingStatus_.set_visible(recording);
  if (recording) {
    const std::string size = megabytes(recorder.bytesWritten);
    setText(recordingStatus_, tr("录音中 · " + size + " MB", "Recording · " + size + " MB"));
  }
  // Starting another station clears the recorder's last recording, so the notice here always
  // belongs to the current station.
  const bool finished =
      !recording && !recorder.connecting && !recorder.stopping && recorder.hasLastRecording;
  recordingFinished_.set_visible(finished);
  recordingFinished_.set_label(tr("录音已结束，点此查看", "Recording finished. Tap to view."));

  const auto& error = recorder.lastError;
  recorderError_.set_visible(error.has_value());
  if (error) setText(recorderError_, *error);

  const bool sleeping = controller.sleepTimerActive();
  sleepStatus_.set_visible(sleeping);
  if (sleeping) {
    const std::string left = controller.sleepCountdown();
    setText(sleepStatus_, tr("距离关闭还剩 " + left, "Stopping in " + left));
  }

  const auto& message = controller.message();
  message_.set_visible(message.has_value());
  if (message) setText(message_, *message);
}

}  // namespace tavirel
