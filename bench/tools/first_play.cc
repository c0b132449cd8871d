// Plays a stream the way the program does, in a fresh process: the player is made at once, and
// the engine module is loaded and the engine started by the first play. Prints the time from
// each play request to stable playback (audio flowing), in milliseconds: the first, cold one
// (it includes loading the engine) and a second one on the same engine. With HOLD_SECONDS it
// then plays on that long, for a CPU figure taken from outside.
// usage: first_play ENGINE_MODULE URL [AUDIO_OUTPUT [HOLD_SECONDS]]
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/audio_player_factory.h"
#include "app/platform/async/task.h"
#include "app/platform/audio/audio_engine_module.h"
#include "app/platform/audio/deferred_audio_player.h"

using namespace tavirel;
using SteadyClock = std::chrono::steady_clock;

namespace {
// Milliseconds from the play request to stable playback, or a negative number on failure.
double timePlay(AudioPlayer& player, const std::string& url) {
  std::optional<SteadyClock::time_point> stableAt;
  Subscription watching = player.subscribeState([&](const PlayerState& state) {
    if (state.stable() && !stableAt) stableAt = SteadyClock::now();
  });
  const auto start = SteadyClock::now();
  try {
    async::runUntilComplete(player.load(url));
    async::runUntilComplete(player.play());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "play failed: %s\n", e.what());
    return -1;
  }
  const auto limit = start + std::chrono::seconds(20);
  guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!stableAt && SteadyClock::now() < limit) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!stableAt) return -1;
  return std::chrono::duration<double, std::milli>(*stableAt - start).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ENGINE_MODULE URL [AUDIO_OUTPUT [HOLD_SECONDS]]\n", argv[0]);
    return 2;
  }
  const std::string module = argv[1], url = argv[2], output = argc > 3 ? argv[3] : "";
  initializeDesktopAudio();
  DeferredAudioPlayer player([&] { return loadAudioEngine(module, output); });
  const double cold = timePlay(player, url);
  async::runUntilComplete(player.stop());
  const double warm = cold < 0 ? -1 : timePlay(player, url);
  if (cold < 0 || warm < 0) return 1;
  std::printf("%.1f %.1f\n", cold, warm);
  std::fflush(stdout);
  if (argc > 4) {
    const auto until = SteadyClock::now() + std::chrono::duration<double>(std::atof(argv[4]));
    guint tick = g_timeout_add(
        500, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (SteadyClock::now() < until) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
  }
  player.dispose();
  return 0;
}
