// The sync part of the controller: decides when the account's sync engine exchanges the
// personal state with the cloud (a deferred exchange 600 s after the last change, a retry every
// 30 s while changes wait, at once on request) and keeps the controller's copy of the document
// and the busy flag the screens show. Without an engine (signed out) every change is refused.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/cloud/sync_engine.h"
#include "app/controller/controller_notices.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"

namespace tavirel {

class PersonalSync {
 public:
  static constexpr Duration kDeferredDelay = std::chrono::seconds(600);
  static constexpr Duration kRetryPeriod = std::chrono::seconds(30);

  struct Hooks {
    // Automatic exchanges wait while this holds (start-up, sign-in or disposal under way).
    std::function<bool()> paused;
    // A sign-in is under way: changes are refused.
    std::function<bool()> signingIn;
    // Fetches the records of stations the document refers to.
    std::function<async::Task<void>()> hydrate;
    // The controller's document has been replaced by the engine's (may be empty).
    std::function<void()> adopted = {};
  };

  PersonalSync(Clock& clock, ControllerNotices& notices, Hooks hooks);
  ~PersonalSync();
  PersonalSync(const PersonalSync&) = delete;
  PersonalSync& operator=(const PersonalSync&) = delete;

  // The signed-in account's engine; its document becomes `state` and listeners hear of it.
  void attach(std::shared_ptr<SyncEngine> engine);
  // Drops the engine (signed out): the empty document, revision 0, no timer.
  void detach();
  bool signedIn() const { return engine_ != nullptr; }

  // Stages a change of the personal state; the exchange follows 600 s after the last change.
  // LoginRequiredException without an account; a StateError while another sync or a sign-in
  // runs; SyncConflict while a conflict is held; the save's failure (nothing changed).
  async::Task<void> mutate(std::function<void(nlohmann::ordered_json&)> change);
  // Stages an automatic change (a recent play, listening time): no refusal without an
  // account (nothing happens), a StateError while another sync or a sign-in runs, no
  // notification. `keepSchedule` leaves an exchange already scheduled where it is.
  async::Task<void> stageDirect(std::function<void(nlohmann::ordered_json&)> change,
                                bool keepSchedule);
  // Exchanges now. LoginRequiredException without an account, a StateError while syncing; an
  // exchange failure reaches the caller after `offline` has been set.
  async::Task<void> refreshState();
  // Saves the engine's snapshot; nothing without an engine.
  async::Task<void> cache();
  // Ends a held conflict with the local or the cloud version; nothing while syncing or signed
  // out. Failures reach the caller.
  async::Task<void> resolveConflict(bool keepLocal);

  // Shows `state` without an account (the document a signed-out controller holds).
  void show(nlohmann::ordered_json state, std::int64_t revision);

  const nlohmann::ordered_json& state() const { return state_; }
  std::int64_t revision() const { return revision_; }
  bool pending() const { return engine_ && engine_->pending(); }
  bool conflict() const { return engine_ && engine_->conflict().has_value(); }
  bool deferredScheduled() const { return deferredTimer_.active(); }

  // Set by every engine operation and by the account operations; at most one runs at a time.
  bool syncing() const { return syncing_; }
  void setSyncing(bool syncing) { syncing_ = syncing; }

  void dispose();

 private:
  void adopt();
  void publish();
  void scheduleDeferred(bool preserveExisting);
  async::Task<void> flushDeferred();
  async::Task<void> retry();
  bool idle() const;
  // A StateError while another sync or a sign-in runs.
  void refuseWhenBusy() const;

  Clock& clock_;
  ControllerNotices& notices_;
  Hooks hooks_;
  std::shared_ptr<SyncEngine> engine_;
  nlohmann::ordered_json state_;
  std::int64_t revision_ = 0;
  bool syncing_ = false;
  Timer deferredTimer_;
  Timer retryTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
