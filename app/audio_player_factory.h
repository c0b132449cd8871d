// Creation of the audio engine and of players over it.
#pragma once

#include <functional>
#include <memory>

#include "app/platform/audio/audio_player.h"

namespace tavirel {

// Prepares the process for the audio engine (libmpv parses numbers with the C locale, so
// LC_NUMERIC becomes "C"). The first call does the work; later calls return at once.
void initializeDesktopAudio();
bool desktopAudioInitialized();

// The player `createEngine` makes; when it fails, the failure is printed and a stand-in is
// returned whose load and play fail with StateError naming the engine's failure.
std::unique_ptr<AudioPlayer> audioPlayerOrStandIn(
    const std::function<std::unique_ptr<AudioPlayer>()>& createEngine);

// A player whose engine `createEngine` makes on a worker thread when the first load comes (see
// DeferredAudioPlayer). An engine that cannot be made is reported then, as above, and that
// play and every later one fail with the stand-in's StateError.
std::unique_ptr<AudioPlayer> deferredAudioPlayer(
    std::function<std::unique_ptr<AudioPlayer>()> createEngine);

// A new player with default settings, over the engine module that lies beside the program's
// library (loaded on the first play). An engine that cannot be started gives the stand-in
// above, so the program goes on without sound.
std::unique_ptr<AudioPlayer> createAudioPlayer();

}  // namespace tavirel
