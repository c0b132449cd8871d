/*
 * Lays out the bar for the current station and keeps it in step with the controller. The
 * constructor builds the widgets once; refresh() then fills them from the controller and hides the
 * bar while there is no station. Clicks do not change the widgets directly: they ask the
 * controller to skip or toggle playback, or the home screen to open the player sheet, and the next
 * refresh() shows the result.
 */
#include "app/screens/mini_player.h"

#include "app/l10n/l10n.h"
#include "app/screens/radio_home.h"
#include "app/screens/station_tile.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

void controlButton(Gtk::Button& button, const char* name, const char* icon) {
  iconButton(button, name, icon);
  // Clicked with the mouse they leave the focus where it was (a list row, say).
  button.set_focus_on_click(false);
}
}  // namespace

MiniPlayer::MiniPlayer(RadioHome& home) : home_(home) {
  set_name("mini-player");
  add_events(Gdk::BUTTON_RELEASE_MASK);
  row_.get_style_context()->add_class("mini-player");
  add(row_);

  logoSlot_.set_valign(Gtk::ALIGN_CENTER);
  row_.pack_start(logoSlot_, Gtk::PACK_SHRINK);

  name_.set_name("mini-player-name");
  name_.get_style_context()->add_class("mini-player-name");
  // Lets a long name be cut short instead of widening the row and pushing the buttons out.
  name_.set_ellipsize(Pango::ELLIPSIZE_END);
  name_.set_single_line_mode(true);
  name_.set_xalign(0);
  subtitle_.set_name("mini-player-subtitle");
  subtitle_.get_style_context()->add_class("secondary-text");
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
  subtitle_.set_single_line_mode(true);
  subtitle_.set_xalign(0);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  song_.label().set_xalign(0);
  texts_.pack_start(name_, Gtk::PACK_SHRINK);
  texts_.pack_start(song_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);

  controlButton(previous_, "mini-player-previous", "media-skip-backward-symbolic");
  controlButton(playPause_, "mini-player-play-pause", "media-playback-start-symbolic");
  controlButton(next_, "mini-player-next", "media-skip-forward-symbolic");
  row_.pack_start(previous_, Gtk::PACK_SHRINK);
  row_.pack_start(playPause_, Gtk::PACK_SHRINK);
  row_.pack_start(next_, Gtk::PACK_SHRINK);
  // The row opens the sheet when tapped; from the keyboard this button does.
  controlButton(open_, "mini-player-open", "go-up-symbolic");
  row_.pack_start(open_, Gtk::PACK_SHRINK);
  open_.signal_clicked().connect([this] { home_.showPlayer(); });
  previous_.signal_clicked().connect(
      [this] { async::spawn(home_.act(home_.controller().skip(-1))); });
  playPause_.signal_clicked().connect(
      [this] { async::spawn(home_.act(home_.controller().togglePlayback())); });
  next_.signal_clicked().connect([this] { async::spawn(home_.act(home_.controller().skip(+1))); });
  signal_button_release_event().connect(sigc::mem_fun(*this, &MiniPlayer::onRelease), false);

  show_all_children();
  // Keeps a show_all() on the surrounding screen from revealing the bar without a station;
  // refresh() alone decides whether it shows.
  set_no_show_all(true);
  refresh();
}

bool MiniPlayer::onRelease(GdkEventButton* event) {
  // The three buttons take their own clicks; a release anywhere else on the row opens the
  // sheet.
  if (event->button != GDK_BUTTON_PRIMARY) return false;
  // Other mouse buttons were passed on above; this release is used up.
  home_.showPlayer();
  return true;
}

void MiniPlayer::refresh() {
  auto& controller = home_.controller();
  const auto& station = controller.currentStation();
  set_visible(station.has_value());
  // The widgets keep their last contents while hidden and are filled again with the next station.
  if (!station) return;

  logoSlot_.setStation(*station);
  setText(name_, station->name());
  // Without a title the song line hides its text but keeps its height, so the bar does not jump.
  song_.setTitle(controller.streamTitle());
  // The flag, a space, then the languages, as in "🇨🇭 German / French".
  const std::string subtitle = station->flag() + " " + joined(station->language(), " / ");
  setText(subtitle_, subtitle);

  const std::string playIcon =
      controller.playing() ? "media-playback-pause-symbolic" : "media-playback-start-symbolic";
  // The icon names what a click will do, so it is pause while playing. It is replaced only when it
  // differs from the last one set, as refresh() runs often.
  if (playIcon != shownPlayIcon_) {
    playPause_.set_image_from_icon_name(playIcon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    shownPlayIcon_ = playIcon;
  }
  // Set on each refresh rather than once, so the tooltips follow the language tr() currently
  // answers in.
  setTooltip(previous_, tr("上一台", "Previous station"));
  setTooltip(playPause_, tr("播放 / 暂停", "Play / Pause"));
  setTooltip(next_, tr("下一台", "Next station"));
  setTooltip(open_, tr("打开播放器", "Open player"));
}

}  // namespace tavirel
