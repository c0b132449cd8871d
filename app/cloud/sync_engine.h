// Keeps one account's personal state document in step with the cloud ("me/state") by
// optimistic concurrency on a revision number. The engine never merges: a clash either turns out
// to be no clash at all (the cloud already holds the same document) or is held as a conflict
// until the listener chooses the local or the cloud version.
//
// Every change is made on a copy, marked pending and saved on the device before anything is
// sent, so a change survives a crash or a failed exchange. The engine has no network or storage
// of its own: `send` is the transport to "me/state" and `save` writes the account cache.
//
// Operations run on the main loop and must not overlap: the caller awaits one before starting
// the next.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/platform/async/task.h"

namespace tavirel {

// A deep copy that shares nothing with `value`.
nlohmann::ordered_json copyJson(const nlohmann::ordered_json& value);

// Whether two documents hold the same data: objects by their keys whatever the order, arrays
// element by element in order, numbers by value (1 equals 1.0; integers compare exactly).
bool jsonEqual(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

class SyncEngine {
 public:
  // ("GET" or "PUT", body) → the cloud's answer; fails by throwing (ApiException 409 on a clash).
  using Send = std::function<async::Task<nlohmann::ordered_json>(
      std::string method, std::optional<nlohmann::ordered_json> body)>;
  // Writes the snapshot to the account cache; may throw.
  using Save = std::function<async::Task<void>(nlohmann::ordered_json snapshot)>;
  using Change = std::function<void(nlohmann::ordered_json& state)>;

  // `cache` is the decoded account cache (a snapshot written earlier) or none for an account
  // never seen on this device. A cache of the wrong shape fails with TypeError.
  SyncEngine(const std::optional<nlohmann::ordered_json>& cache, Send send, Save save);
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  const nlohmann::ordered_json& state() const { return state_; }
  // The cloud revision the document is based on; 0 before the first exchange.
  std::int64_t revision() const { return revision_; }
  // Local changes the cloud has not accepted yet.
  bool pending() const { return pending_; }
  // The cloud's answer ({"revision", "state", …}) after a clash, until resolve().
  const std::optional<nlohmann::ordered_json>& conflict() const { return conflict_; }

  // {"state", "revision", "pending", "conflict" (null when none)}, all copies.
  nlohmann::ordered_json snapshot() const;

  // Saves the snapshot.
  async::Task<void> persist();
  // Repairs the document in place (normalizeFavoriteState).
  void normalize();

  // Applies `change` to a copy of the document, marks it pending and saves. When the save
  // fails the document and the pending mark are put back and the save's failure is raised.
  // SyncConflict while a conflict is held; `change` is then not run.
  async::Task<void> stage(Change change);

  // Sends pending changes (PUT on the base revision) or, with none, fetches the cloud's
  // document. A clash with a different cloud document is held as the conflict and fails with
  // SyncConflict; local changes are kept. Other failures leave everything as it was; an answer
  // of the wrong shape fails with FormatError. SyncConflict at once while a conflict is held.
  async::Task<void> synchronize();

  // Ends a held conflict: the cloud version is adopted, or the local one is sent on top of the
  // cloud's revision at once (which may clash again). Does nothing without a conflict.
  async::Task<void> resolve(bool keepLocal);

 private:
  async::Task<void> sendPending();
  async::Task<void> fetch();

  nlohmann::ordered_json state_;
  std::int64_t revision_ = 0;
  bool pending_ = false;
  std::optional<nlohmann::ordered_json> conflict_;
  Send send_;
  Save save_;
};

// The account cache record for a snapshot: its four keys, "favoriteSortOverride": "duration"
// when `favoriteSortDuration`, and "stations": the records `stationJson` knows of the stations
// the favourites, recent plays and alarms refer to, each once in order of first reference.
nlohmann::ordered_json accountCacheRecord(
    const nlohmann::ordered_json& snapshot, bool favoriteSortDuration,
    const std::function<std::optional<nlohmann::ordered_json>(const std::string& stationId)>&
        stationJson);

}  // namespace tavirel
