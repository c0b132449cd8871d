#include "app/screens/radio_app.h"

#include <libintl.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/app_theme.h"
#include "app/l10n/l10n.h"
#include "app/screens/app_icon.h"

namespace tavirel {

namespace {

// LANGUAGE as the desktop set it, read before the program first changes it.
const std::optional<std::string>& desktopLanguageVariable() {
  static const std::optional<std::string> value = []() -> std::optional<std::string> {
    const char* text = g_getenv("LANGUAGE");
    return text ? std::optional<std::string>(text) : std::nullopt;
  }();
  return value;
}

// The gettext language list for a preference; none for "system".
std::optional<std::string> gettextLanguages(std::string_view preference) {
  if (!localeForPreference(preference)) return std::nullopt;
  // GTK's catalogues name Chinese and Brazilian Portuguese with their country.
  if (preference == "zh") return "zh_CN";
  if (preference == "pt") return "pt_BR:pt";
  return std::string(preference);
}

// GTK's own texts (entry menus, choosers) come from its gettext catalogue, which follows
// LANGUAGE. A chosen language is put there; "system" gives back the desktop's value, so the
// desktop's locale list that "system" resolves against stays the desktop's. The environment
// is written only on a change of language: other threads may be reading it.
void applyGtkLanguage(std::string_view preference) {
  const std::optional<std::string>& desktop = desktopLanguageVariable();
  std::optional<std::string> wanted = gettextLanguages(preference);
  if (!wanted) wanted = desktop;
  const char* current = g_getenv("LANGUAGE");
  if (wanted ? (current && *wanted == current) : !current) return;
  if (wanted) {
    g_setenv("LANGUAGE", wanted->c_str(), TRUE);
  } else {
    g_unsetenv("LANGUAGE");
  }
  // gettext keeps the translations it found until its catalogues count as changed, which a
  // call of textdomain signals.
  textdomain(textdomain(nullptr));
}

}  // namespace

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

void RadioApp::on_map() {
  Gtk::Box::on_map();
  // The window's icon is drawn at every size the desktop may use (tens of milliseconds for a
  // scalable icon): it comes once the window is on screen, not before.
  static bool iconRequested = false;
  if (iconRequested) return;
  iconRequested = true;
  Glib::signal_idle().connect_once([] { useApplicationIcon(); }, Glib::PRIORITY_LOW);
}

void RadioApp::build() {
  applyGtkLanguage(controller_.language());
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
