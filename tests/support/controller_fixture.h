// A controller wired to fakes: virtual clock, scripted player, in-memory preferences,
// temporary paths and a loopback test cloud.
#pragma once

#include <gtest/gtest.h>

#include "app/controller/controller.h"
#include "app/errors/failures.h"
#include "tests/support/memory_preference_store.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scripted_audio_player.h"
#include "tests/support/temp_paths.h"
#include "tests/support/test_cloud.h"
#include "tests/support/virtual_clock.h"

namespace tavirel::testing {

using nlohmann::ordered_json;

// A preference store that counts what is asked of it.
class CountingStore : public MemoryPreferenceStore {
 public:
  std::optional<std::string> get(const std::string& key) const override {
    ++reads;
    return MemoryPreferenceStore::get(key);
  }
  bool contains(const std::string& key) const override {
    ++reads;
    return MemoryPreferenceStore::contains(key);
  }
  bool set(const std::string& key, const std::string& value) override {
    ++writes;
    return MemoryPreferenceStore::set(key, value);
  }
  mutable int reads = 0;
  int writes = 0;
};

inline ordered_json stationJson(const std::string& id, const std::string& logo = "") {
  return {{"id", id},           {"name", "Station " + id},      {"country_code", "DE"},
          {"favicon", ""},      {"local_favicon", logo},        {"stream_url", "http://s/" + id},
          {"language", {"de"}}, {"tags", ordered_json::array()}};
}

inline ordered_json stateReferring(std::vector<std::string> favorites,
                                   std::vector<std::string> recent,
                                   std::vector<std::string> alarms) {
  ordered_json state = emptyState();
  for (const auto& id : favorites) {
    state["favorites"].push_back(
        {{"stationId", id}, {"addedAt", 1}, {"groupId", "default"}, {"playSeconds", 0}});
  }
  for (const auto& id : recent) state["recent"].push_back({{"stationId", id}, {"playedAt", 1}});
  for (const auto& id : alarms) {
    state["alarms"].push_back({{"stationId", id}, {"type", "weekly"}, {"weekdays", {1}}});
  }
  return state;
}

// A controller's handle on a secure store the test owns.
class SharedSecureStore : public SecureStore {
 public:
  explicit SharedSecureStore(SecureStore& store) : store_(store) {}
  async::Task<std::optional<std::string>> read(std::string key) override {
    return store_.read(std::move(key));
  }
  async::Task<void> write(std::string key, std::string value) override {
    return store_.write(std::move(key), std::move(value));
  }
  async::Task<void> remove(std::string key) override { return store_.remove(std::move(key)); }

 private:
  SecureStore& store_;
};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    auto player = std::make_unique<ScriptedAudioPlayer>();
    player_ = player.get();
    controller_ = std::make_unique<RadioController>(
        cloud_.makeApi(clock_),
        services([&player]() -> std::unique_ptr<AudioPlayer> { return std::move(player); }));
  }

  // The fakes, with the test cloud also acting as the IP-lookup service.
  ControllerServices services(std::function<std::unique_ptr<AudioPlayer>()> createPlayer) {
    ControllerServices made{clock_, store_, paths_, std::move(createPlayer)};
    made.createSecureStore = [this] { return std::make_unique<SharedSecureStore>(secure_); };
    made.createLocationService = [this](Clock& clock) {
      return std::make_unique<LocalLocationService>(
          clock, LocalLocationOptions{.ipServiceBase = cloud_.origin()});
    };
    return made;
  }

  template <typename T>
  T run(async::Task<T> task) {
    return async::runUntilComplete(std::move(task));
  }
  // The failure's text as the screens show it, or "" when the operation succeeded.
  std::string failureOf(async::Task<void> operation) {
    try {
      run(std::move(operation));
    } catch (const std::exception& e) {
      return errorDisplayText(e);
    }
    return "";
  }

  VirtualClock clock_;
  TestCloud cloud_;
  CountingStore store_;
  // The keyring the controllers of a test share (a restart finds the token again).
  MemorySecureStore secure_;
  TempPaths paths_;
  ScriptedAudioPlayer* player_ = nullptr;
  std::unique_ptr<RadioController> controller_;
};

}  // namespace tavirel::testing
