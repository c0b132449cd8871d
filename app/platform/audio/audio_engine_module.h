// The audio engine is a module of its own (libmpv and the libraries it brings), loaded on the
// first play rather than linked, so that a start which plays nothing maps none of them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/platform/audio/audio_player.h"

namespace tavirel {

// File name of the module; it lies beside the library that holds the application logic.
inline constexpr char kAudioEngineModuleName[] = "libtavirel-audio.so";
// The module's one entry point: `AudioPlayer* (const char* audioOutput)`, which throws
// StateError when the engine cannot be created.
inline constexpr char kAudioEngineEntryPoint[] = "tavirel_audio_engine_create";

// A new engine from the module at `module` (loaded once and kept), with mpv's "ao" list
// `audioOutput` (empty: the engine's choice). StateError when the module cannot be loaded or
// the engine cannot be created.
std::unique_ptr<AudioPlayer> loadAudioEngine(const std::filesystem::path& module,
                                             const std::string& audioOutput = {});

// The module beside the shared object (or program) this code was linked into.
std::filesystem::path bundledAudioEngineModule();

}  // namespace tavirel
