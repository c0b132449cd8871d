// Entry point of the application logic: builds the long-lived objects and shows the root view.
#include <gtkmm.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/audio_player_factory.h"
#include "app/cloud/api.h"
#include "app/controller/controller.h"
#include "app/embedding/app_view.h"
#include "app/platform/network/service_origin.h"
#include "app/platform/stores/secure_store.h"
#include "app/platform/stores/sqlite_preference_store.h"
#include "app/platform/stores/xdg_paths.h"
#include "app/platform/system/mpris_service.h"
#include "app/recording/recorder.h"
#include "app/screens/player_sheet.h"
#include "app/screens/radio_app.h"
#include "app/services/local_location.h"
#include "app/services/station_artwork_cache.h"

namespace tavirel {

namespace {
// Everything that lives as long as the application view; the controller is created last and
// torn down first. The clock and paths are shared with a recording that is still saving after
// the window has gone.
struct AppContext {
  std::shared_ptr<GLibClock> clock = std::make_shared<GLibClock>();
  std::shared_ptr<XdgPaths> paths = std::make_shared<XdgPaths>();
  std::unique_ptr<SqlitePreferenceStore> preferences;
  std::unique_ptr<RadioController> controller;
};

// The two service origins are settings a person types; a bad one ends start-up with one line
// that says which and what it must look like.
bool serviceSettingsValid() {
  try {
    parseApiBase(configuredApiBase());
  } catch (const std::exception& e) {
    g_printerr(
        "TAVIREL_API_BASE must be an origin such as https://cloud.example.org or "
        "http://127.0.0.1:8080 (plain http only for localhost, 127.0.0.1 and 10.0.2.2; no user, "
        "query or fragment): %s\n",
        e.what());
    return false;
  }
  try {
    ipLookupUrlFor(configuredGeoIpBase());
  } catch (const std::exception& e) {
    g_printerr(
        "TAVIREL_GEOIP_BASE must be an origin such as https://ipwho.is or http://127.0.0.1:8080 "
        "(plain http only for loopback hosts; no user, path, query or fragment): %s\n",
        e.what());
    return false;
  }
  return true;
}

// The station's logo file when the logo cache holds it.
std::optional<std::string> cachedLogoFile(const Station& station) {
  const std::string url = station.logoUrl();
  if (url.empty()) return std::nullopt;
  try {
    StationArtworkCache& cache = StationArtworkCache::shared();
    if (!cache.validUrl(url)) return std::nullopt;
    const std::filesystem::path file = cache.cacheFileFor(url);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file.string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The media controls act on the window the view sits in: raising presents it, quitting closes
// it as its close button does (so a running recording is saved before the program ends).
std::unique_ptr<MediaControls> createMediaControls(AppView& view) {
  auto window = [&view]() -> GtkWindow* {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view.gobj()));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  };
  MprisService::WindowCommands commands;
  commands.raise = [window] {
    if (GtkWindow* w = window()) gtk_window_present(w);
  };
  commands.quit = [window] {
    if (GtkWindow* w = window()) requestWindowClose(w);
  };
  return std::make_unique<MprisService>(std::move(commands));
}
}  // namespace

void appMain(AppView& view) {
  if (!serviceSettingsValid()) std::exit(2);

  const PluginRegistry& registry = view.pluginRegistry();
  auto context = std::make_shared<AppContext>();
  context->preferences = std::make_unique<SqlitePreferenceStore>(*context->paths);

  // The media component brings up the audio engine; without one it is brought up here.
  if (registry.media()) {
    registry.media()();
  } else {
    initializeDesktopAudio();
  }

  std::unique_ptr<RadioApi> api;
  try {
    api = std::make_unique<RadioApi>(*context->clock);
  } catch (const std::exception& e) {
    g_printerr("Start-up failed: %s\n", e.what());
    std::exit(1);
  }
  ControllerServices services{*context->clock, *context->preferences, *context->paths,
                              [] { return createAudioPlayer(); }};
  services.createRecorder = [clock = context->clock,
                             paths = context->paths](std::function<void()> onChanged) {
    return std::make_unique<StreamRecorder>(clock, paths, std::move(onChanged));
  };
  services.createSecureStore = [factory = registry.secureStore()] {
    return createSecureStore(factory);
  };
  // The controller, and the controls with it, go before the view does.
  services.createMediaControls = [&view] { return createMediaControls(view); };
  services.logoFile = cachedLogoFile;
  context->controller = std::make_unique<RadioController>(std::move(api), std::move(services));

  auto* app = Gtk::manage(new RadioApp(*context->controller));
  view.keepAlive(context);
  view.setRoot(*app);
}

}  // namespace tavirel
