// Entry point of the application logic and its root view.
#include <gtkmm.h>

#include <cstdlib>

#include "app/app_theme.h"
#include "app/embedding/app_view.h"
#include "app/l10n/l10n.h"
#include "app/platform/service_origin.h"
#include "app/screens/radio_app.h"

namespace tavirel {

void appMain(AppView& view) {
  const auto& registry = view.pluginRegistry();
  if (registry.media()) registry.media()();
  try {
    cloudOrigin();
  } catch (const std::exception& e) {
    g_printerr("Start-up failed: %s\n", e.what());
    std::exit(1);
  }
  auto* app = Gtk::manage(new RadioApp());
  view.setRoot(*app);
}

}  // namespace tavirel
