#include "app/audio_player_factory.h"

#include <clocale>

#include "app/platform/mpv_audio_player.h"

namespace tavirel {

namespace {
bool initialized = false;
}  // namespace

void initializeDesktopAudio() {
  if (initialized) return;
  std::setlocale(LC_NUMERIC, "C");
  initialized = true;
}

bool desktopAudioInitialized() {
  return initialized;
}

std::unique_ptr<AudioPlayer> createAudioPlayer() {
  initializeDesktopAudio();
  return std::make_unique<MpvAudioPlayer>();
}

}  // namespace tavirel
