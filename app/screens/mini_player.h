// The bar at the bottom of the home screen that shows the current station; tapping it opens
// the player sheet.
#pragma once

#include <gtkmm.h>

namespace tavirel {

class RadioHome;

class MiniPlayer : public Gtk::EventBox {
 public:
  explicit MiniPlayer(RadioHome& home);
  // Re-reads the current station and player state; runs on every notification of either
  // channel. Hidden while there is no current station.
  void refresh();

 private:
  RadioHome& home_;
};

// Opens the player sheet over the home screen's window.
void showPlayerSheet(RadioHome& home);

}  // namespace tavirel
