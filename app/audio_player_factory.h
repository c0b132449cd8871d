// Creation of the audio engine and of players over it.
#pragma once

#include <memory>

#include "app/platform/audio_player.h"

namespace tavirel {

// Prepares the process for the audio engine (libmpv parses numbers with the C locale, so
// LC_NUMERIC becomes "C"). The first call does the work; later calls return at once.
void initializeDesktopAudio();
bool desktopAudioInitialized();

// A new player with default settings; initialises the engine first. StateError when the
// engine cannot be started.
std::unique_ptr<AudioPlayer> createAudioPlayer();

}  // namespace tavirel
