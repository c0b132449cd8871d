/*
 * Builds a radio controller on inert services and runs its start-up to the end before the
 * constructor returns. The stored texts are placed in the preferences first, then the closed cloud
 * client and the services are handed over, and start-up is spawned as a coroutine. What it leaves
 * behind is read from the preferences and from the player, which the factory remembers by a raw
 * pointer. No timer or player operation here ever suspends, so a start-up that is still pending is
 * treated as a broken harness and aborts.
 */
#include "fuzz/support/controller_harness.h"

#include <cstdio>
#include <cstdlib>

namespace tavirel::fuzz {

namespace {

// Nothing here may touch the disk: the retired-data cleanup looks below the data directory
// and finds nothing there.
class NowherePaths : public Paths {
 public:
  std::filesystem::path dataDirectory() const override { return "/nonexistent/tavirel-fuzz"; }
  std::filesystem::path documentsDirectory() const override {
    return "/nonexistent/tavirel-fuzz-documents";
  }
};

// Each operation finishes without suspending, which start-up relies on to complete in one go. The
// proxy is the one setting it remembers; a volume that is set is dropped and reads as 1.0.
class SilentPlayer : public AudioPlayer {
 public:
  async::Task<void> load(std::string) override { co_return; }
  async::Task<void> play() override { co_return; }
  async::Task<void> pause() override { co_return; }
  async::Task<void> stop() override { co_return; }
  double volume() const override { return 1.0; }
  async::Task<void> setVolume(double) override { co_return; }
  void setProxy(std::optional<HttpProxy> proxy) override { proxy_ = std::move(proxy); }
  const std::optional<HttpProxy>& proxy() const override { return proxy_; }
  void dispose() override {}

 private:
  std::optional<HttpProxy> proxy_;
};

// The callers drop their callback, so the timer has a state but nothing to run.
Timer idleTimer() {
  return Timer(std::make_shared<TimerState>());
}

// The flag is set only once the work has finished; work that suspends or throws leaves it false.
async::Task<void> markDone(async::Task<void> work, bool* done) {
  co_await std::move(work);
  *done = true;
}

std::string keyFor(const char* prefix) {
  return std::string(prefix) + kHarnessOrigin;
}

}  // namespace

std::optional<std::string> MemoryPreferences::get(const std::string& key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}
bool MemoryPreferences::set(const std::string& key, const std::string& value) {
  values[key] = value;
  return true;
}
bool MemoryPreferences::remove(const std::string& key) {
  values.erase(key);
  return true;
}
bool MemoryPreferences::contains(const std::string& key) const {
  return values.count(key) > 0;
}

WallTime StillClock::now() const {
  return WallTime(std::chrono::milliseconds(kNowMs));
}
// Constant as well, so the time between two readings is zero.
MonoTime StillClock::monotonic() const {
  return MonoTime(std::chrono::seconds(1000));
}
Timer StillClock::oneShot(Duration, std::function<void()>) {
  return idleTimer();
}
Timer StillClock::periodic(Duration, std::function<void()>) {
  return idleTimer();
}

std::string StartedController::artworkKey() {
  return keyFor("radio-artwork-cache-v1-");
}
std::string StartedController::hiddenStationsKey() {
  return keyFor("radio-hidden-stations-v1-");
}
std::string StartedController::browseCacheKey() {
  return keyFor("radio-browse-cache-v1-");
}

StartedController::StartedController(std::map<std::string, std::string> stored)
    : paths_(std::make_unique<NowherePaths>()) {
  preferences_.values = std::move(stored);
  ControllerServices services{clock_, preferences_, *paths_, [this] {
                                auto player = std::make_unique<SilentPlayer>();
                                // Taken before the move gives ownership away. If the factory ran
                                // again, the pointer would follow the newer player.
                                player_ = player.get();
                                return std::unique_ptr<AudioPlayer>(std::move(player));
                              }};
  services.createSecureStore = [] { return std::make_unique<EmptyKeyring>(); };
  // A closed client: every request fails at once.
  auto api = std::make_unique<RadioApi>(clock_, kHarnessOrigin);
  api->close();
  controller_ = std::make_unique<RadioController>(std::move(api), std::move(services));
  bool done = false;
  // initialize() never fails; it only ever waits on the network, which is closed here.
  async::spawn(markDone(controller_->initialize(), &done));
  // Going on with a suspended task would also leave it holding a pointer to the local `done` after
  // this constructor returns.
  if (!done) {
    std::fprintf(stderr, "controller start-up waited; the harness expects it to complete\n");
    std::abort();
  }
}

// Members are destroyed in reverse order, so the controller goes before the paths, preferences and
// clock it was given.
StartedController::~StartedController() = default;

// Needs the player factory to have run, as the pointer is null until then.
const std::optional<HttpProxy>& StartedController::playerProxy() const {
  return player_->proxy();
}

}  // namespace tavirel::fuzz
