// The station row and the station logo shared by every list of stations.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "app/model/station.h"

namespace tavirel {

class RadioHome;

struct StationTileOptions {
  std::string key;                    // widget name (identifying key); empty: none
  std::function<void()> onLongPress;  // none: no long-press action
  bool showFavorite = true;
  Gtk::Widget* trailing = nullptr;  // managed; shown at the row's end
};

// One station row; tapping it plays the station with `queue` as the play queue.
Gtk::Widget* stationTile(RadioHome& home, const Station& station, const std::vector<Station>& queue,
                         StationTileOptions options = {});
// The same for rows of a long list that changes: the queue is read when the row is tapped, so
// rows need not each hold a copy of it.
Gtk::Widget* stationTile(RadioHome& home, const Station& station,
                         std::function<std::vector<Station>()> queue,
                         StationTileOptions options = {});

// The second line of a station row: flag, two spaces, languages (or "Unknown language").
std::string stationSubtitle(const Station& station);

// The station's logo, a `size` square with rounded corners, loaded asynchronously.
Gtk::Widget* logo(const Station& station, int size = 48);
// A place for one station's logo that replaces the logo only when the station or its logo
// address changes, so refreshes do not restart its loading.
class LogoSlot : public Gtk::Box {
 public:
  explicit LogoSlot(int size) : size_(size) {}
  void setStation(const Station& station);

 private:
  int size_;
  std::string shown_;
};

// The placeholder: a radio icon of half the size on a pale blue square.
Gtk::Widget* fallbackLogo(int size);

}  // namespace tavirel
