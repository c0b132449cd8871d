/*
 * Builds the application's parts, joins them through callbacks and runs the sequences that cross
 * several of them: start-up, the visibility check, noting a play and teardown. A hook captures
 * `this` and looks its part up when called, so a part built early can reach one built later. The
 * parts report through one shared notices object, which also holds the ready and disposed flags.
 * Coroutines that use the controller after a wait copy alive_ first and test it before touching a
 * member, since the destructor may have run meanwhile. Alarm scheduling on notifications is held
 * back until initialize() has finished.
 */
#include "app/controller/controller.h"

#include <glib.h>

#include "app/errors/failures.h"
#include "app/platform/async/wait.h"
#include "app/upgrade_cleanup.h"

namespace tavirel {

using namespace std::chrono_literals;

namespace {
// Bounds how long start-up holds back the saved station list for the catalogue's answer on
// disabled stations.
constexpr Duration kVisibilityCheckLimit = 3s;

// An empty factory must be tested for first: calling an empty std::function throws
// std::bad_function_call.
std::unique_ptr<SecureStore> makeSecureStore(ControllerServices& services) {
  if (!services.createSecureStore) return std::make_unique<MissingSecureStore>();
  return services.createSecureStore();
}

// The callback keeps a reference to `notices`, so the notices must outlive the recorder; notices_
// is declared before playback_ and is therefore destroyed after it.
std::unique_ptr<RecorderPort> makeRecorder(ControllerServices& services,
                                           ControllerNotices& notices) {
  if (!services.createRecorder) return std::make_unique<IdleRecorder>();
  return services.createRecorder([&notices] { notices.notifyPlayback(); });
}
}  // namespace

// Members are built in declaration order, whatever the order written here, so a hook may name a
// part that does not exist yet but must not use it before it is built. createPlayer has no
// fallback and must be set.
RadioController::RadioController(std::unique_ptr<RadioApi> api, ControllerServices services)
    : api_(std::move(api)),
      clock_(services.clock),
      preferences_(services.preferences),
      paths_(services.paths),
      locationService_(services.createLocationService
                           ? services.createLocationService(services.clock)
                           : std::make_unique<LocalLocationService>(services.clock)),
      secureStore_(makeSecureStore(services)),
      catalogue_(*api_, clock_, preferences_, *locationService_, notices_),
      sync_(clock_, notices_,
            PersonalSync::Hooks{
                [this] { return initializing_ || session_.signingIn() || disposed(); },
                [this] { return session_.signingIn(); }, [this] { return hydrate(); },
                [this] { favorites_.adopted(); }}),
      session_(*api_, *secureStore_, preferences_, catalogue_, sync_, notices_,
               AccountSession::Hooks{[this] { return checkVisibility(); },
                                     [this] { favorites_.resetListening(); }}),
      favorites_(
          clock_, sync_, catalogue_, notices_,
          Favorites::Hooks{[this]() -> std::optional<std::string> {
                             const auto& current = playback_.currentStation();
                             // Favourites get no station id while playback is not stable, even
                             // though a station is selected.
                             if (!current || !playback_.stable()) return std::nullopt;
                             return current->id();
                           },
                           [this] { return session_.account().has_value(); },
                           [this] { return initializing_ || session_.signingIn() || disposed(); },
                           [this] { return session_.favoriteSortDuration(); },
                           [this](bool on) { session_.setFavoriteSortDuration(on); }}),
      playback_(clock_, services.createPlayer(), makeRecorder(services, notices_),
                PlaybackErrorLog([this] { return paths_.dataDirectory(); }), notices_,
                Playback::Hooks{
                    [this] { favorites_.playStarting(); }, [this] { favorites_.observe(); },
                    [this](Station station) { return recordPlay(std::move(station)); },
                    [this, logoFile = services.logoFile](const Station& station) {
                      // The remembered logo is applied first, so the lookup sees it even when the
                      // station itself came without one.
                      return logoFile ? logoFile(catalogue_.withArtwork(station)) : std::nullopt;
                    },
                    [this] { return alarms_.beforePlay(); }},
                services.createMediaControls ? services.createMediaControls() : nullptr),
      settings_(preferences_, notices_,
                DeviceSettings::Appliers{
                    [this](const std::string& language) {
                      playback_.mediaControls().setLanguagePreference(language);
                    },
                    [this](const std::optional<HttpProxy>& proxy) { playback_.setProxy(proxy); }}),
      alarms_(
          clock_, preferences_, *api_, notices_,
          Alarms::Hooks{[this]() -> const nlohmann::ordered_json& { return state(); },
                        [this]() -> const std::map<std::string, Station>& { return stations(); },
                        [this] { return playback_.volume(); },
                        [this](double volume) { return playback_.setVolume(volume); },
                        [this](Station station) {
                          // The queue copies the station in a statement of its own, before the
                          // station is moved from; within one call the order of the two arguments
                          // would be unspecified.
                          std::vector<Station> queue(1, station);
                          return play(std::move(station), std::move(queue));
                        }}) {
  // Every main-channel notification after start-up may change what the alarms depend on.
  notices_.setAfterNotify([this] {
    if (notices_.ready() && !initializing_) async::spawn(alarms_.schedule());
  });
}

RadioController::~RadioController() {
  // An owner may already have called dispose(); either way the flag is cleared last, for
  // coroutines that still hold a copy of it.
  if (!disposed()) dispose();
  *alive_ = false;
}

async::Task<void> RadioController::initialize() {
  // The copied pointer keeps the flag readable after the controller itself is gone.
  const std::shared_ptr<bool> alive = alive_;
  initializing_ = true;
  catalogue_.setLoading(true);
  notifyListeners();
  try {
    co_await initializeSteps();
  } catch (const CredentialStorageException& e) {
    // The failure may arrive after destruction, so this test comes before any use of a member.
    if (!*alive) co_return;
    // After a credential failure the session goes on without a token, and the user is told through
    // the credential notice instead of the general message.
    api_->setToken(std::nullopt);
    session_.setCredentialNotice(e.text());
  } catch (const std::exception& e) {
    if (!*alive) co_return;
    notices_.setOffline(isNetworkFailure(e));
    notices_.setMessage(errorDisplayText(e));
  }
  if (!*alive) co_return;
  // Repeated here because a step that throws can skip the same call in initializeSteps().
  catalogue_.setLoading(false);
  // Cleared before the last notification: the callback set in the constructor schedules alarms
  // only when start-up is over and the notices are ready.
  initializing_ = false;
  notices_.setReady();
  notifyListeners();
}

// An exception from a step skips the remaining ones; initialize() turns it into a notice.
async::Task<void> RadioController::initializeSteps() {
  const std::shared_ptr<bool> alive = alive_;
  settings_.load();
  // The media controls come up beside the rest of start-up, which does not wait for them.
  async::spawn(playback_.mediaControls().activate());
  removeRetiredData();
  catalogue_.loadStoredLists();
  // Without a saved list or profile, as on a first start, there is nothing to check and no request
  // delays start-up.
  if (preferences_.contains(browseCacheStorageKey()) ||
      preferences_.contains(profileStorageKey())) {
    // The controller is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, while captures stay in the lambda object, which ends with this scope.
    auto check = [](RadioController* self) -> async::Task<void> {
      // Forced because the saved list is loaded only further down, so the test for known stations
      // could otherwise skip the request.
      co_await self->refreshStationVisibility(true);
    };
    co_await async::waitAtMost(clock_, kVisibilityCheckLimit, check(this));
    if (!*alive) co_return;
  }
  // Loaded after the check, so that stations found disabled in time do not appear first. Logos
  // from the saved list fill gaps and replace none.
  if (catalogue_.loadBrowseCache()) catalogue_.rememberArtwork(catalogue_.browse(), false);
  // Loading ends before the account is restored, so the saved list shows without waiting for that.
  catalogue_.setLoading(false);
  notifyListeners();
  co_await session_.restore();
}

// A failed cleanup is logged and swallowed so that start-up goes on; the next launch tries again.
void RadioController::removeRetiredData() {
  try {
    removeRetiredFeatureData(paths_.dataDirectory(), preferences_);
  } catch (const std::exception& e) {
    g_printerr("Retired feature cleanup will retry on next launch: %s\n", e.what());
  }
}

async::Task<void> RadioController::updateDeviceSettings(std::optional<std::string> language,
                                                        std::optional<std::string> proxy,
                                                        std::optional<bool> useProxy) {
  return settings_.update(std::move(language), std::move(proxy), useProxy);
}

async::Task<void> RadioController::play(Station station, std::vector<Station> queue) {
  return playback_.play(std::move(station), std::move(queue));
}

// The catalogue updates its own lists first, then playback drops the disabled stations, the alarms
// are recomputed and the views refresh. An empty optional ends the work, but an empty set does
// not: it means that no station is disabled any more.
async::Task<bool> RadioController::refreshStationVisibility(bool force) {
  if (disposed()) co_return false;
  if (!force && !catalogue_.knowsStations() && !playback_.currentStation()) co_return false;
  const std::shared_ptr<bool> alive = alive_;
  const std::optional<std::set<std::string>> disabled = co_await catalogue_.refreshVisibility();
  if (!*alive || !disabled) co_return false;
  playback_.dropStations(*disabled);
  alarms_.refresh();
  notifyListeners();
  co_return true;
}

// The ids are collected from the state as it is at the call, before the returned task is awaited.
async::Task<void> RadioController::hydrate() {
  return catalogue_.complete(referencedStationIds(state()));
}

async::Task<void> RadioController::recordPlay(Station station) {
  if (!session_.account()) co_return;
  const std::shared_ptr<bool> alive = alive_;
  co_await favorites_.recordPlay(station.id());
  // The recent list on screen follows the main channel.
  if (*alive) notifyListeners();
}

// Adapts the unforced check to the session's hook, which expects no result.
async::Task<void> RadioController::checkVisibility() {
  co_await refreshStationVisibility();
}

// A second call does nothing. The notices go first, so that disposed() already holds while the
// parts shut down; alarms stop before the playback they use, and the connection closes last.
void RadioController::dispose() {
  if (disposed()) return;
  notices_.dispose();
  alarms_.dispose();
  favorites_.dispose();
  sync_.dispose();
  playback_.dispose();
  api_->close();
}

}  // namespace tavirel
