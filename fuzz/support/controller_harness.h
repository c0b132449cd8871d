// A controller started on stored data alone, for the targets that fuzz its cache readers:
// in-memory preferences, a clock whose timers never fire, a silent player and a cloud client
// that is closed before start-up, so the visibility check fails at once and every reader runs
// without the network. Everything happens inside initialize(), which completes synchronously.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/controller/controller.h"

namespace tavirel::fuzz {

// The origin the keys below belong to.
inline constexpr const char* kHarnessOrigin = "https://cloud.example";

class MemoryPreferences : public PreferenceStore {
 public:
  std::optional<std::string> get(const std::string& key) const override;
  bool set(const std::string& key, const std::string& value) override;
  bool remove(const std::string& key) override;
  bool contains(const std::string& key) const override;

  std::map<std::string, std::string> values;
};

// Wall time is fixed (2025-01-01T00:00:00Z) so cache ages are reproducible.
// A keyring that holds no session: the harness starts signed out.
class EmptyKeyring : public SecureStore {
 public:
  async::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  async::Task<void> write(std::string, std::string) override { co_return; }
  async::Task<void> remove(std::string) override { co_return; }
};

class StillClock : public Clock {
 public:
  static constexpr std::int64_t kNowMs = 1735689600000;
  WallTime now() const override;
  MonoTime monotonic() const override;
  Timer oneShot(Duration after, std::function<void()> fire) override;
  Timer periodic(Duration every, std::function<void()> tick) override;
};

class StartedController {
 public:
  // Starts a controller on `stored` (key → text); afterwards `preferences().values` holds
  // what start-up left there.
  explicit StartedController(std::map<std::string, std::string> stored);
  ~StartedController();

  RadioController& controller() { return *controller_; }
  MemoryPreferences& preferences() { return preferences_; }
  // The proxy start-up gave the player.
  const std::optional<HttpProxy>& playerProxy() const;

  static std::string deviceSettingsKey() { return "radio-device-settings-v1"; }
  static std::string artworkKey();
  static std::string hiddenStationsKey();
  static std::string browseCacheKey();

 private:
  StillClock clock_;
  MemoryPreferences preferences_;
  std::unique_ptr<Paths> paths_;
  AudioPlayer* player_ = nullptr;
  std::unique_ptr<RadioController> controller_;
};

}  // namespace tavirel::fuzz
