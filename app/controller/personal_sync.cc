/*
 * Connects an account's SyncEngine to the controller. A change goes from mutate through
 * stageDirect to the engine; adopt then copies the engine's document and revision here, and a
 * deferred timer leads to the synchronisation. retry and refreshState synchronise outside that
 * path, and resolveConflict settles a conflict. They share syncing_, set before the wait and
 * cleared after it, which keeps them from overlapping.
 */
#include "app/controller/personal_sync.h"

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/model/state_document.h"

namespace tavirel {

PersonalSync::PersonalSync(Clock& clock, ControllerNotices& notices, Hooks hooks)
    : clock_(clock), notices_(notices), hooks_(std::move(hooks)), state_(emptyState()) {}

PersonalSync::~PersonalSync() {
  *alive_ = false;
}

void PersonalSync::dispose() {
  deferredTimer_.cancel();
  retryTimer_.cancel();
}

// Cancels a deferred run left from an earlier engine before the new one takes over.
void PersonalSync::attach(std::shared_ptr<SyncEngine> engine) {
  deferredTimer_.cancel();
  engine_ = std::move(engine);
  retryTimer_ = clock_.periodic(kRetryPeriod, [this] { async::spawn(retry()); });
  publish();
}

void PersonalSync::detach() {
  deferredTimer_.cancel();
  retryTimer_.cancel();
  engine_.reset();
  state_ = emptyState();
  revision_ = 0;
}

void PersonalSync::show(nlohmann::ordered_json state, std::int64_t revision) {
  state_ = std::move(state);
  revision_ = revision;
}

// The engine's document, normalised, becomes the controller's; a document the engine cannot
// normalise (one that another client wrote wrongly) is shown as it is.
void PersonalSync::adopt() {
  if (!engine_) return;
  try {
    engine_->normalize();
  } catch (const std::exception&) {
  }
  // Copied even when normalising threw. The adopted hook runs last, so it reads the new state.
  state_ = engine_->state();
  revision_ = engine_->revision();
  if (hooks_.adopted) hooks_.adopted();
}

void PersonalSync::publish() {
  if (!engine_) return;
  adopt();
  notices_.notify();
}

bool PersonalSync::idle() const {
  return engine_ && engine_->pending() && !engine_->conflict() && !syncing_ && !hooks_.paused() &&
         !hooks_.signingIn();
}

void PersonalSync::refuseWhenBusy() const {
  if (syncing_ || hooks_.signingIn()) {
    throw StateError(appText("正在同步或登录，请稍候", "Syncing or signing in. Please wait."));
  }
}

async::Task<void> PersonalSync::mutate(std::function<void(nlohmann::ordered_json&)> change) {
  if (!engine_) throw LoginRequiredException();
  refuseWhenBusy();
  const std::shared_ptr<bool> alive = alive_;
  std::exception_ptr failure;
  try {
    co_await stageDirect(std::move(change), false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  // Runs after a failure too, so listeners see the engine's current document before the error
  // reaches the caller.
  publish();
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> PersonalSync::stageDirect(std::function<void(nlohmann::ordered_json&)> change,
                                            bool keepSchedule) {
  if (!engine_) co_return;
  refuseWhenBusy();
  const std::shared_ptr<bool> alive = alive_;
  // The local pointer keeps this engine alive if detach or attach replaces engine_ during the
  // wait.
  const std::shared_ptr<SyncEngine> engine = engine_;
  syncing_ = true;
  std::exception_ptr failure;
  try {
    co_await engine->stage(std::move(change));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  // A different engine_ means the account changed meanwhile; the old document must not be shown
  // for it.
  if (!failure && engine == engine_) {
    adopt();
    scheduleDeferred(keepSchedule);
  }
  syncing_ = false;
  if (failure) std::rethrow_exception(failure);
}

void PersonalSync::scheduleDeferred(bool preserveExisting) {
  // Without preserveExisting each change restarts the full delay, so a run of quick changes leads
  // to one synchronisation.
  if (preserveExisting && deferredTimer_.active()) return;
  deferredTimer_ = clock_.oneShot(kDeferredDelay, [this] { async::spawn(flushDeferred()); });
}

async::Task<void> PersonalSync::flushDeferred() {
  if (!idle()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<SyncEngine> engine = engine_;
  syncing_ = true;
  std::exception_ptr failure;
  try {
    co_await engine->synchronize();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  syncing_ = false;
  // Leaves the shown document and message alone; retry tries again while changes are pending.
  if (failure && isNetworkFailure(failure)) {
    notices_.setOffline(true);
    co_return;
  }
  notices_.setOffline(false);
  if (failure) {
    notices_.setMessage(errorDisplayText(failure));
  } else {
    notices_.clearMessage();
  }
  adopt();
  notices_.notify();
}

async::Task<void> PersonalSync::retry() {
  // An active deferred timer will synchronise by itself, so the retry leaves the work to it.
  if (!idle() || deferredTimer_.active()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  try {
    co_await refreshState();
  } catch (const std::exception& e) {
    if (!*alive || isNetworkFailure(e)) co_return;
    notices_.setMessage(errorDisplayText(e));
    notices_.notify();
  }
}

async::Task<void> PersonalSync::refreshState() {
  if (!engine_) throw LoginRequiredException();
  if (syncing_) throw StateError(appText("正在同步，请稍候", "Syncing. Please wait."));
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<SyncEngine> engine = engine_;
  syncing_ = true;
  notices_.notify();
  std::exception_ptr failure;
  try {
    co_await engine->synchronize();
    if (!*alive) co_return;
    // The synchronisation has just been done, so the scheduled one is dropped.
    deferredTimer_.cancel();
    notices_.setOffline(false);
    notices_.clearMessage();
    // Shows the document before hydrate and cache, which may take time.
    publish();
    co_await hooks_.hydrate();
    if (!*alive) co_return;
    co_await cache();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) notices_.setOffline(isNetworkFailure(failure));
  // Also covers a failure part-way. The notice after syncing_ is cleared tells listeners that the
  // work has ended.
  publish();
  syncing_ = false;
  notices_.notify();
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> PersonalSync::cache() {
  if (!engine_) co_return;
  const std::shared_ptr<SyncEngine> engine = engine_;
  co_await engine->persist();
}

async::Task<void> PersonalSync::resolveConflict(bool keepLocal) {
  // Returns quietly when busy or without an engine, where refreshState throws.
  if (syncing_ || !engine_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<SyncEngine> engine = engine_;
  syncing_ = true;
  notices_.notify();
  std::exception_ptr failure;
  try {
    co_await engine->resolve(keepLocal);
    if (!*alive) co_return;
    deferredTimer_.cancel();
    publish();
    co_await hooks_.hydrate();
    if (!*alive) co_return;
    co_await cache();
    if (!*alive) co_return;
    // Reached only when resolving, hydrating and caching all succeeded, so after a failure the old
    // message stays.
    notices_.clearMessage();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  publish();
  syncing_ = false;
  notices_.notify();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavirel
