// The root view: title, theme and locale of the whole application, and the home screen.
#pragma once

#include <gtkmm.h>

#include "app/controller/controller.h"
#include "app/screens/radio_home.h"

namespace tavirel {

class RadioApp : public Gtk::Box {
 public:
  explicit RadioApp(RadioController& controller);

  // Applies title, theme and locale, then refreshes the home screen; runs on every main
  // notification so a change of language switches the whole application at once.
  void build();
  RadioHome& home() { return home_; }

 protected:
  void on_realize() override;
  void on_map() override;

 private:
  void applyTitle();

  RadioController& controller_;
  Glib::RefPtr<Gtk::CssProvider> theme_;
  RadioHome home_{controller_};
  Subscription controllerChanges_;
};

}  // namespace tavirel
