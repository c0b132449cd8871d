// The favourites part of the controller: favourites in groups, their order and view, the
// recent plays, and the listening time each favourite accrues while it plays (committed to the
// personal state every 600 s). Every change goes through the sync part: without an account
// nothing but the per-device "duration" order can change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/controller/catalogue.h"
#include "app/controller/controller_notices.h"
#include "app/controller/personal_sync.h"
#include "app/model/station.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"

namespace tavirel {

// A move the favourites list made among the rows it shows, as positions among all the group's
// favourites (`members`: their station ids in order, some perhaps not shown because their
// station is unknown). `to` is the row's index after the move, in both. None when a shown row
// is not a member.
std::optional<std::pair<int, int>> groupMove(const std::vector<std::string>& members,
                                             const std::vector<std::string>& shown, int from,
                                             int to);

class Favorites {
 public:
  static constexpr Duration kCheckpointPeriod = std::chrono::seconds(600);

  struct Hooks {
    // The id of the current station while it plays stably, else none.
    std::function<std::optional<std::string>()> stablyPlaying;
    // Signed in (an account is loaded).
    std::function<bool()> signedIn;
    // Start-up, a sign-in or disposal is under way: the checkpoint waits.
    std::function<bool()> paused;
    // The per-device "duration" order, kept with the account cache.
    std::function<bool()> sortByDuration;
    std::function<void(bool)> setSortByDuration;
  };

  Favorites(Clock& clock, PersonalSync& sync, const Catalogue& catalogue,
            ControllerNotices& notices, Hooks hooks);
  ~Favorites();
  Favorites(const Favorites&) = delete;
  Favorites& operator=(const Favorites&) = delete;

  bool favorite(const std::string& stationId) const;
  std::vector<nlohmann::ordered_json> groups() const;
  bool groupExists(const std::string& groupId) const;
  // "manual", "name", "added" or "duration".
  std::string sort() const;
  // "list" or "grid".
  std::string view() const;
  // The favourites (of one group when given) in the current order; unknown stations are left
  // out.
  std::vector<Station> stations(const std::optional<std::string>& groupId) const;
  // Recently played stations, newest first; unknown stations are left out.
  std::vector<Station> recent() const;
  // The station ids of a group's favourites in document order, unknown stations included.
  std::vector<std::string> groupMembers(const std::string& groupId) const;

  async::Task<void> toggle(Station station);
  async::Task<std::string> createGroup(std::string name);
  async::Task<void> renameGroup(std::string groupId, std::string name);
  async::Task<void> deleteGroup(std::string groupId);
  async::Task<void> moveToGroup(std::string stationId, std::string groupId);
  async::Task<void> reorderInGroup(std::string groupId, int from, int to);
  async::Task<void> setSort(std::string value);
  async::Task<void> setView(std::string value);
  // Records a play that has become stable in the recent plays (signed in only).
  async::Task<void> recordPlay(std::string stationId);

  // Listening time: the player's state changed, a play starts, the document was adopted.
  void observe();
  void playStarting();
  void adopted();
  // Drops every uncommitted second (another account, signed out, disposed).
  void resetListening();
  // Counts the time up to now and writes the whole seconds into the document; skipped while
  // busy (the time stays for the next checkpoint).
  async::Task<void> commitCheckpoint();
  const std::map<std::string, std::int64_t>& uncommittedMilliseconds() const { return listened_; }

  void dispose();

 private:
  void accrue();
  void startCheckpoints();
  std::int64_t nowSeconds() const;

  Clock& clock_;
  PersonalSync& sync_;
  const Catalogue& catalogue_;
  ControllerNotices& notices_;
  Hooks hooks_;
  std::optional<std::string> trackedId_;
  std::optional<MonoTime> trackedSince_;
  std::map<std::string, std::int64_t> listened_;
  Timer checkpointTimer_;
  // Checkpoints run one after another.
  bool checkpointRunning_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
