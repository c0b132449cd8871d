#include "app/screens/radio_app.h"

#include "app/app_theme.h"
#include "app/l10n/l10n.h"

namespace tavirel {

RadioApp::RadioApp(RadioController& controller)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), controller_(controller) {
  set_name("radio-app");
  get_style_context()->add_class("radio-app");
  pack_start(home_, Gtk::PACK_EXPAND_WIDGET);
  home_.show();
  build();
  // Playback-channel notifications do not reach here: they refresh only the player views.
  controllerChanges_ = controller_.addListener([this] { build(); });
}

void RadioApp::on_realize() {
  Gtk::Box::on_realize();
  if (!theme_) {
    theme_ = Gtk::CssProvider::create();
    try {
      theme_->load_from_data(radioTheme());
    } catch (const Glib::Error& e) {
      g_printerr("Theme could not be loaded: %s\n", e.what().c_str());
    }
    Gtk::StyleContext::add_provider_for_screen(get_screen(), theme_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  applyTitle();
}

void RadioApp::build() {
  setUiLocale(uiLocaleForPreference(controller_.language()));
  applyTitle();
  home_.refresh();
}

void RadioApp::applyTitle() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window || !window->get_is_toplevel()) return;
  const std::string title = tr("塔维 FM", "Tavirel FM");
  window->set_title(title);
  if (auto* header = dynamic_cast<Gtk::HeaderBar*>(window->get_titlebar())) {
    header->set_title(title);
  }
}

}  // namespace tavirel
