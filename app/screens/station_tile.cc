#include "app/screens/station_tile.h"

#include "app/screens/radio_home.h"

namespace tavirel {

Gtk::Widget* stationTile(RadioHome& home, const Station& station, const std::vector<Station>& queue,
                         StationTileOptions options) {
  auto* row = Gtk::manage(new Gtk::Button(station.name()));
  if (!options.key.empty()) row->set_name(options.key);
  row->signal_clicked().connect(
      [&home, station, queue] { async::spawn(home.act(home.controller().play(station, queue))); });
  return row;
}

Gtk::Widget* logo(const Station&, int size) {
  return fallbackLogo(size);
}

Gtk::Widget* fallbackLogo(int size) {
  auto* box = Gtk::manage(new Gtk::Box());
  box->set_size_request(size, size);
  return box;
}

}  // namespace tavirel
