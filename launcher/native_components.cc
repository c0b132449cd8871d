/*
 * Gives the registry factories instead of finished objects, so the secret store, the audio set-up
 * and the URL opener come into being when it calls them.
 */
#include "launcher/native_components.h"

#include "app/audio_player_factory.h"
#include "app/platform/network/url_opener.h"
#include "app/platform/stores/libsecret_secure_store.h"

void register_native_components(tavirel::PluginRegistry& registry) {
  registry.registerSecureStore(
      [] { return std::unique_ptr<tavirel::SecureStore>(new tavirel::LibsecretSecureStore()); });
  registry.registerMedia([] { tavirel::initializeDesktopAudio(); });
  registry.registerUrlOpener(
      [] { return std::unique_ptr<tavirel::UrlOpener>(new tavirel::GioUrlOpener()); });
}
