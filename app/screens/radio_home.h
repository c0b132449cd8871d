// The home screen: app bar, the page of the selected tab and the navigation bar.
#pragma once

#include <gtkmm.h>

#include <array>
#include <string>
#include <vector>

#include "app/controller/controller.h"

namespace tavirel {

class RadioHome : public Gtk::Box {
 public:
  // Starts the controller's initialisation without waiting for it.
  explicit RadioHome(RadioController& controller);

  // The five tab labels in navigation-bar order, in the language in force.
  static std::vector<std::string> titles();

  int tabIndex() const { return tabIndex_; }
  void selectTab(int index);
  // Re-reads what the screen shows; called on every main notification.
  void refresh();

 private:
  struct Tab {
    Gtk::Button* button = nullptr;
    Gtk::Label* label = nullptr;
    Gtk::Widget* page = nullptr;
  };

  void buildNavigationBar();

  RadioController& controller_;
  int tabIndex_ = 0;
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label title_;
  Gtk::Stack pages_;
  Gtk::Box navigationBar_{Gtk::ORIENTATION_HORIZONTAL};
  std::array<Tab, 5> tabs_;
};

}  // namespace tavirel
