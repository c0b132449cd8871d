// The Stations tab: the catalogue list of the controller with its header line, paging,
// pull-down refresh, back-to-top and the search dialog.
#pragma once

#include <gtkmm.h>

namespace tavirel {

class RadioHome;

class BrowsePage : public Gtk::Box {
 public:
  explicit BrowsePage(RadioHome& home);

  // Re-reads the controller's result; runs on every main notification.
  void refresh();
  // App-bar actions of the Stations tab.
  void runLocal();
  void openSearchDialog();
  void scrollToTop();

 private:
  RadioHome& home_;
};

}  // namespace tavirel
