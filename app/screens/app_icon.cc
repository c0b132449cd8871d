#include "app/screens/app_icon.h"

#include <gtkmm.h>

#include "app/platform/system/resources.h"

namespace tavirel {

void useApplicationIcon() {
  static const bool done = [] {
    registerBundledResources();
    // Searched after the theme's own folders: an installed icon comes first.
    Gtk::IconTheme::get_default()->add_resource_path("/com/vantorel/tvfm/icons");
    Gtk::Window::set_default_icon_name(kApplicationIconName);
    // A window realised before there was a default keeps none: the launcher's is one.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
      if (!window->get_icon() && window->get_icon_name().empty()) {
        window->set_icon_name(kApplicationIconName);
      }
    }
    return true;
  }();
  (void)done;
}

}  // namespace tavirel
