#include "app/controller/controller.h"

#include <glib.h>

#include "app/errors/failures.h"
#include "app/platform/async/wait.h"
#include "app/upgrade_cleanup.h"

namespace tavirel {

using namespace std::chrono_literals;

namespace {
constexpr Duration kVisibilityCheckLimit = 3s;
}  // namespace

RadioController::RadioController(std::unique_ptr<RadioApi> api, ControllerServices services)
    : api_(std::move(api)),
      clock_(services.clock),
      preferences_(services.preferences),
      paths_(services.paths),
      locationService_(services.createLocationService
                           ? services.createLocationService(services.clock)
                           : std::make_unique<LocalLocationService>(services.clock)),
      player_(services.createPlayer()),
      errorLog_([this] { return paths_.dataDirectory(); }),
      state_(emptyState()) {
  auto onRecorderChange = [this] { notifyPlayback(); };
  recorder_ = services.createRecorder ? services.createRecorder(onRecorderChange)
                                      : std::make_unique<IdleRecorder>();
  playerStateSubscription_ =
      player_->subscribeState([this](const PlayerState& state) { onPlayerState(state); });
  playerErrorSubscription_ =
      player_->subscribeErrors([this](const PlaybackError& error) { onPlayerError(error); });
}

RadioController::~RadioController() {
  if (!disposed_) dispose();
  *alive_ = false;
}

Subscription RadioController::addListener(std::function<void()> listener) {
  return listeners_.subscribe(std::move(listener));
}

void RadioController::notifyListeners() {
  if (disposed_) return;
  listeners_.emit();
  // Alarm planning joins here once alarms exist: every main notification after start-up
  // re-plans them.
}

void RadioController::notifyPlayback() {
  if (!disposed_) playbackUi_.notify();
}

void RadioController::onPlayerState(const PlayerState&) {
  // Favourite listening time is observed here before the playback channel hears of it.
  notifyPlayback();
}

void RadioController::onPlayerError(const PlaybackError& error) {
  playbackFailure(std::to_string(error.code), error.message.value_or("Unknown source error"));
}

std::string RadioController::originText() const {
  return api_->origin().text();
}

std::string RadioController::artworkCacheStorageKey() const {
  return "radio-artwork-cache-v1-" + originText();
}
std::string RadioController::hiddenStationsStorageKey() const {
  return "radio-hidden-stations-v1-" + originText();
}
std::string RadioController::browseCacheStorageKey() const {
  return "radio-browse-cache-v1-" + originText();
}
std::string RadioController::profileStorageKey() const {
  return "radio-profile-" + originText();
}

async::Task<void> RadioController::initialize() {
  initializing_ = true;
  catalogueLoading_ = true;
  notifyListeners();
  try {
    co_await initializeSteps();
  } catch (const CredentialStorageException& e) {
    api_->setToken(std::nullopt);
    credentialNotice_ = e.text();
  } catch (const std::exception& e) {
    offline_ = isNetworkFailure(e);
    message_ = errorDisplayText(e);
  }
  catalogueLoading_ = false;
  initializing_ = false;
  ready_ = true;
  notifyListeners();
}

async::Task<void> RadioController::initializeSteps() {
  co_await loadDeviceSettings();
  removeRetiredData();
  co_await loadArtworkCache();
  co_await loadHiddenStationsCache();
  if (preferences_.contains(browseCacheStorageKey()) ||
      preferences_.contains(profileStorageKey())) {
    auto check = [](RadioController* self) -> async::Task<void> {
      co_await self->refreshStationVisibility(true);
    };
    co_await async::waitAtMost(clock_, kVisibilityCheckLimit, check(this));
  }
  if (co_await loadBrowseCache()) cacheLiveArtwork(browse_, false);
  catalogueLoading_ = false;
  notifyListeners();
  co_await restoreAccountSession();
}

void RadioController::removeRetiredData() {
  try {
    removeRetiredFeatureData(paths_.dataDirectory(), preferences_);
  } catch (const std::exception& e) {
    g_printerr("Retired feature cleanup will retry on next launch: %s\n", e.what());
  }
}

async::Task<void> RadioController::restoreAccountSession() {
  co_return;
}

async::Task<void> RadioController::cache() {
  // The account's sync engine persists its state here once accounts exist.
  co_return;
}

void RadioController::adoptState(nlohmann::ordered_json state, int revision) {
  state_ = std::move(state);
  revision_ = revision;
}

void RadioController::dispose() {
  if (disposed_) return;
  mediaControls_.stop();
  disposed_ = true;
  playbackUi_.dispose();
  wantsPlayback_ = false;
  reconnectTimer_.cancel();
  reconnectResetTimer_.cancel();
  recorder_->close();
  sleepTimer_.cancel();
  sleepTicker_.cancel();
  deferredSyncTimer_.cancel();
  trackedFavoriteId_.reset();
  trackedSince_.reset();
  favoritePlayback_.clear();
  playerStateSubscription_.reset();
  playerErrorSubscription_.reset();
  player_->dispose();
  api_->close();
}

}  // namespace tavirel
