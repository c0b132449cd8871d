// The root view: title, theme and locale of the whole application, and the home screen.
#pragma once

#include <gtkmm.h>

#include "app/screens/radio_home.h"

namespace tavirel {

class RadioApp : public Gtk::Box {
 public:
  RadioApp();

  // Applies title, theme and locale, then refreshes the home screen; runs on every main
  // notification so a change of language switches the whole application at once.
  void build();
  RadioHome& home() { return home_; }

 protected:
  void on_realize() override;

 private:
  void applyTitle();

  Glib::RefPtr<Gtk::CssProvider> theme_;
  std::string languagePreference_ = "system";
  RadioHome home_;
};

}  // namespace tavirel
