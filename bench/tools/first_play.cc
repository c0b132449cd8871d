// Plays a stream the way the program does, in a fresh process: the player is made at once, and
// the engine module is loaded and the engine started by the first play. Prints the time from
// each play request to stable playback (audio flowing), in milliseconds: the first, cold one
// (it includes loading the engine) and a second one on the same engine. With HOLD_SECONDS it
// then plays on that long, for a CPU figure taken from outside.
// usage: first_play ENGINE_MODULE URL [AUDIO_OUTPUT [HOLD_SECONDS]]
#include <glib.h>

#include <algorithm>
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
// The largest gap between runs of a 5 ms timer on the main loop while it exists.
class StallMeter {
 public:
  StallMeter() : last_(SteadyClock::now()) { source_ = g_timeout_add(5, &StallMeter::tick, this); }
  ~StallMeter() { g_source_remove(source_); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;
  // Includes the time since the last run, in case the loop is stalled right now.
  double longestMs() const {
    const double current =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - last_).count();
    return std::max(longest_, current);
  }

 private:
  static gboolean tick(gpointer self) {
    auto* me = static_cast<StallMeter*>(self);
    const auto now = SteadyClock::now();
    me->longest_ =
        std::max(me->longest_, std::chrono::duration<double, std::milli>(now - me->last_).count());
    me->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint source_ = 0;
  SteadyClock::time_point last_;
  double longest_ = 0;
};

struct PlayTimes {
  double toStable = -1;  // milliseconds from the play request to stable playback; < 0: failed
  double longestStall = 0;
};

PlayTimes timePlay(AudioPlayer& player, const std::string& url) {
  StallMeter stalls;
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
    return {};
  }
  const auto limit = start + std::chrono::seconds(20);
  guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!stableAt && SteadyClock::now() < limit) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!stableAt) return {};
  return {std::chrono::duration<double, std::milli>(*stableAt - start).count(), stalls.longestMs()};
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
  const PlayTimes cold = timePlay(player, url);
  async::runUntilComplete(player.stop());
  const PlayTimes warm = cold.toStable < 0 ? PlayTimes{} : timePlay(player, url);
  if (cold.toStable < 0 || warm.toStable < 0) return 1;
  std::printf("%.1f %.1f %.1f\n", cold.toStable, warm.toStable, cold.longestStall);
  std::fflush(stdout);
  if (argc > 4) {
    // One timer for the end: no wake-ups of our own while it plays.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(std::atof(argv[4]) * 1000),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }
  player.dispose();
  return 0;
}
