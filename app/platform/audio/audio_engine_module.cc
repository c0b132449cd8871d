#include "app/platform/audio/audio_engine_module.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tavirel {

namespace {
using EntryPoint = AudioPlayer* (*)(const char* audioOutput);

// Modules stay loaded: the engine's threads may run code of theirs until the process ends.
// Called on worker threads, possibly while the process exits, so the record is never
// destroyed.
EntryPoint entryPointOf(const std::filesystem::path& module) {
  static auto* mutex = new std::mutex;
  static auto* loaded = new std::map<std::filesystem::path, EntryPoint>;
  std::lock_guard lock(*mutex);
  if (auto it = loaded->find(module); it != loaded->end()) return it->second;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw StateError(std::string("The audio engine module could not be loaded: ") +
                     (why ? why : module.string()));
  }
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, kAudioEngineEntryPoint));
  if (!entry) {
    throw StateError("The audio engine module has no entry point: " + module.string());
  }
  return loaded->emplace(module, entry).first->second;
}
}  // namespace

std::unique_ptr<AudioPlayer> loadAudioEngine(const std::filesystem::path& module,
                                             const std::string& audioOutput) {
  return std::unique_ptr<AudioPlayer>(entryPointOf(module)(audioOutput.c_str()));
}

std::filesystem::path bundledAudioEngineModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&bundledAudioEngineModule), &info) && info.dli_fname) {
    return std::filesystem::path(info.dli_fname).parent_path() / kAudioEngineModuleName;
  }
  return kAudioEngineModuleName;
}

}  // namespace tavirel
