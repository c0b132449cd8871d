// The bar at the bottom of the home screen that shows the current station; tapping it opens
// the player sheet.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/screens/now_playing_line.h"
#include "app/screens/station_tile.h"

namespace tavirel {

class RadioHome;

class MiniPlayer : public Gtk::EventBox {
 public:
  explicit MiniPlayer(RadioHome& home);
  // Re-reads the current station and player state; runs on every notification of either
  // channel. Hidden while there is no current station.
  void refresh();

 private:
  bool onRelease(GdkEventButton* event);

  RadioHome& home_;
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
  LogoSlot logoSlot_{40};
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label name_;
  NowPlayingLine song_{"mini-player-song"};
  Gtk::Label subtitle_;
  Gtk::Button previous_;
  Gtk::Button playPause_;
  Gtk::Button next_;
  Gtk::Button open_;
  // What the logo slot shows, so the logo is replaced only when it changes.
  std::string shownPlayIcon_;
};

// Opens the player sheet over the home screen's window; while one is open it is raised
// instead. The sheet lives until it is closed or the home screen goes away.
void showPlayerSheet(RadioHome& home);

}  // namespace tavirel
