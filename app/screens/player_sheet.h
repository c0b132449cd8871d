// The player sheet: a modal panel over the home screen's window that controls the current
// station (record, skip, play/pause, favourite, sleep timer) and shows the recorder's and the
// controller's status lines. showPlayerSheet (mini_player.h) opens it.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/platform/async/signal.h"

#include "app/screens/now_playing_line.h"
#include "app/screens/station_tile.h"

namespace tavirel {

class RadioHome;

// A filled or outlined heart drawn in the widget's foreground colour.
class HeartIcon : public Gtk::DrawingArea {
 public:
  explicit HeartIcon(int size);
  void setFilled(bool filled);
  bool filled() const { return filled_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool filled_ = false;
};

// Asks `window` to close as its close button does. A player sheet open over it closes first:
// the sheet's modal grab would make GTK drop the request.
void requestWindowClose(GtkWindow* window);

class PlayerSheet : public Gtk::Window {
 public:
  // Owns itself: it is deleted soon after it is hidden, or when `home` goes away.
  explicit PlayerSheet(RadioHome& home);
  ~PlayerSheet() override;

  // The sheet open over `home`, or null.
  static PlayerSheet* openOver(RadioHome& home);

  // Re-reads everything the sheet shows; runs on every notification of both channels.
  void refresh();
  // Hides the sheet; playback is left as it is.
  void close();

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  void on_hide() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void buildControls();
  void buildStatusLines();
  void buildSleepMenu();
  void applySizeLimits();
  void refreshControls();
  void refreshStatusLines();
  bool onButtonPress(GdkEventButton* event);
  static void* onHomeGone(void* sheet);

  RadioHome& home_;
  bool homeGone_ = false;
  bool composited_ = false;
  int shapedWidth_ = 0;
  int shapedHeight_ = 0;
  sigc::connection pendingDelete_;
  int shownWidth_ = -1;
  int shownMaxHeight_ = -1;

  Gtk::Box frame_{Gtk::ORIENTATION_VERTICAL};
  // Grab handle: dragging it down closes the sheet.
  Gtk::EventBox handleArea_;
  Gtk::Box handle_;
  double dragStartY_ = 0;
  bool dragging_ = false;

  Gtk::ScrolledWindow scroller_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  LogoSlot logoSlot_{120};
  Gtk::Label name_;
  NowPlayingLine song_{"player-sheet-song"};
  Gtk::Label languages_;

  Gtk::Box controls_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button record_;
  Gtk::Image recordImage_;
  Gtk::Button previous_;
  Gtk::Button playPause_;
  Gtk::Image playPauseImage_;
  Gtk::Button next_;
  Gtk::Button favorite_;
  HeartIcon heart_{32};
  Gtk::MenuButton sleep_;
  Gtk::Menu sleepMenu_;

  Gtk::Box status_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label recordingStatus_;
  Gtk::Button recordingFinished_;
  Gtk::Label recorderError_;
  Gtk::Label sleepStatus_;
  Gtk::Label message_;

  Subscription controllerChanges_;
  Subscription playbackChanges_;
};

}  // namespace tavirel
