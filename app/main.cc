// Entry point of the application logic: builds the long-lived objects and shows the root view.
#include <gtkmm.h>

#include <cstdlib>
#include <memory>

#include "app/audio_player_factory.h"
#include "app/cloud/api.h"
#include "app/controller/controller.h"
#include "app/embedding/app_view.h"
#include "app/platform/network/service_origin.h"
#include "app/platform/stores/secure_store.h"
#include "app/platform/stores/sqlite_preference_store.h"
#include "app/platform/stores/xdg_paths.h"
#include "app/recording/recorder.h"
#include "app/screens/radio_app.h"
#include "app/services/local_location.h"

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
  context->controller = std::make_unique<RadioController>(std::move(api), std::move(services));

  auto* app = Gtk::manage(new RadioApp(*context->controller));
  view.keepAlive(context);
  view.setRoot(*app);
}

}  // namespace tavirel
