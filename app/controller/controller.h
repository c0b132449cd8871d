// RadioController: the one object that holds the application state and performs every user
// action. Screens read its getters, call its operations and refresh when it notifies.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud/api.h"
#include "app/controller/media_control_bridge.h"
#include "app/controller/playback_error_log.h"
#include "app/controller/playback_ui_notifier.h"
#include "app/model/models.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/signal.h"
#include "app/platform/async/task.h"
#include "app/platform/audio/audio_player.h"
#include "app/platform/stores/paths.h"
#include "app/platform/stores/preference_store.h"
#include "app/recording/recorder_port.h"
#include "app/services/local_location.h"

namespace tavirel {

// The outside facilities the controller works with; production passes the desktop ones,
// tests pass fakes.
struct ControllerServices {
  Clock& clock;
  PreferenceStore& preferences;
  const Paths& paths;
  std::function<std::unique_ptr<AudioPlayer>()> createPlayer;
  // Given the playback-channel notification as its change callback; an IdleRecorder when
  // empty.
  std::function<std::unique_ptr<RecorderPort>(std::function<void()>)> createRecorder = {};
  // The place lookup; the desktop's (10 s device, 6 s IP budgets) when empty.
  std::function<std::unique_ptr<LocalLocationService>(Clock&)> createLocationService = {};
};

// Per station: [source key, logo path] of its cached logo.
using ArtworkEntry = std::array<std::string, 2>;

class RadioController {
 public:
  // Creates the collaborators and subscribes to the player; reads no stored data and sends
  // no request.
  RadioController(std::unique_ptr<RadioApi> api, ControllerServices services);
  ~RadioController();
  RadioController(const RadioController&) = delete;
  RadioController& operator=(const RadioController&) = delete;

  // Main channel: catalogue, personal state, account, sync flags, settings and messages.
  [[nodiscard]] Subscription addListener(std::function<void()> listener);
  void notifyListeners();
  PlaybackUiNotifier& playbackUi() { return playbackUi_; }

  // Start-up: settings, caches, the saved catalogue, then the account. Never fails; failures
  // end up in message/offline or credentialNotice.
  async::Task<void> initialize();
  // Completes the station records that the personal state refers to. May fail.
  async::Task<void> hydrate();
  // Persists the account's state locally; nothing without an account.
  async::Task<void> cache();
  // Orderly teardown; afterwards nothing notifies and no timer fires.
  void dispose();
  // Takes a new version of the personal state document (from the account's sync engine).
  void adoptState(nlohmann::ordered_json state, int revision);

  // Changes the device settings; an argument not given keeps its value. Fails with an
  // ArgumentError for an unsupported language or an invalid enabled proxy (nothing changes),
  // and with a FileSystemError when the record cannot be saved (the values stay in effect).
  async::Task<void> updateDeviceSettings(std::optional<std::string> language = {},
                                         std::optional<std::string> proxy = {},
                                         std::optional<bool> useProxy = {});

  // Plays `station`; `queue` is the list it was chosen from (skipping moves within it). Load
  // and playback failures do not reach the caller: they lead to reconnects and `message`.
  // Fails with a StateError while the recorder is connecting.
  async::Task<void> play(Station station, std::vector<Station> queue);
  // Pauses while playing; otherwise resumes (or starts afresh after a failure or stop).
  async::Task<void> togglePlayback();
  // Plays the previous (-1) or next (+1) station of the queue, wrapping around.
  async::Task<void> skip(int delta);
  // Stops playback after `minutes`; 0 cancels the sleep timer.
  void sleep(int minutes);
  // "mm:ss", or "hh:mm:ss" from one hour on; "00:00" without a sleep timer.
  std::string sleepCountdown() const;
  bool sleepTimerActive() const { return sleepUntil_.has_value(); }
  bool wantsPlayback() const { return wantsPlayback_; }
  RecorderPort& recorder() { return *recorder_; }
  const PlaybackErrorLog& playbackErrorLog() const { return errorLog_; }

  // Searches the catalogue with the dialog's filters; `more` loads the next page. The newest
  // search wins: an overtaken one drops its reply.
  async::Task<void> search(std::map<std::string, std::string> filters, bool more = false);
  // The stations near the listener, or in `country` when given; `more` loads the next page.
  // Fails with LocalStationsUnavailableException or LocalStationsTimeoutException (12 s for
  // the requests together); the previous result stays.
  async::Task<void> local(std::optional<std::string> country = {}, bool more = false);
  // Asks the catalogue which stations it has disabled and removes them everywhere; true when
  // that set changed. Without `force`, nothing is asked while no station is known.
  async::Task<bool> refreshStationVisibility(bool force = false);
  // The label of the place of the current local result, or "".
  std::string localPlace() const;

  // Whether the personal state marks `stationId` as a favourite.
  bool favorite(const std::string& stationId) const;
  // Recently played stations, newest first; unknown stations are left out.
  std::vector<Station> recent() const;
  // Marks or unmarks a favourite. Fails with LoginRequiredException without an account.
  async::Task<void> toggleFavorite(Station station);
  // Starts recording the current station, or stops the running recording.
  async::Task<void> toggleRecording();
  // Synchronises the personal state now (needs an account).
  async::Task<void> refreshState();
  // Stages a change of the personal state (needs an account).
  async::Task<void> mutate(std::function<void(nlohmann::ordered_json&)> change);
  std::optional<Duration> sleepRemaining() const;

  // Keys of the per-service caches in the preference store.
  std::string artworkCacheStorageKey() const;
  std::string hiddenStationsStorageKey() const;
  std::string browseCacheStorageKey() const;
  std::string profileStorageKey() const;

  // The station with its cached logo applied, when one is known.
  Station applyCachedArtwork(const Station& station) const;
  // Records the logo paths that `stations` carry (see the .cc for the rules).
  void cacheLiveArtwork(const std::vector<Station>& stations, bool allowReplace);

  // State read by the screens.
  RadioApi& api() { return *api_; }
  const Paths& paths() const { return paths_; }
  AudioPlayer& player() { return *player_; }
  const std::map<std::string, Station>& stations() const { return stations_; }
  const std::map<std::string, ArtworkEntry>& artwork() const { return artwork_; }
  const std::set<std::string>& hiddenStations() const { return hiddenStations_; }
  const std::vector<Station>& browse() const { return browse_; }
  const std::map<std::string, std::string>& filters() const { return filters_; }
  int total() const { return total_; }
  bool tooBroad() const { return tooBroad_; }
  bool needsCountrySelection() const { return needsCountrySelection_; }
  bool catalogueLoading() const { return catalogueLoading_; }
  const std::optional<Station>& currentStation() const { return currentStation_; }
  const std::vector<Station>& queue() const { return queue_; }
  const nlohmann::ordered_json& state() const { return state_; }
  const std::optional<nlohmann::ordered_json>& account() const { return account_; }
  int revision() const { return revision_; }
  const std::string& language() const { return language_; }
  bool proxyEnabled() const { return proxyEnabled_; }
  const std::string& proxyUrl() const { return proxyUrl_; }
  bool initializing() const { return initializing_; }
  bool ready() const { return ready_; }
  bool syncing() const { return syncing_; }
  bool signingIn() const { return signingIn_; }
  bool offline() const { return offline_; }
  bool disposed() const { return disposed_; }
  const std::optional<std::string>& message() const { return message_; }
  void clearMessage() { message_.reset(); }
  const std::optional<std::string>& credentialNotice() const { return credentialNotice_; }

 private:
  void notifyPlayback();
  void onPlayerState(const PlayerState& state);
  void onPlayerError(const PlaybackError& error);
  void playbackFailure(const std::string& code, const std::string& message);
  void startPlaying(int generation, const char* failureCode);
  async::Task<void> waitForStablePlayback();
  async::Task<void> reconnect(Station station, int generation);
  void sleepExpired();
  std::string originText() const;
  // The proxy address in force for `enabled` and the typed text; ArgumentError when invalid.
  static std::optional<HttpProxy> streamProxy(bool enabled, const std::string& text);
  void applyStreamProxy(const std::optional<HttpProxy>& address);
  void persistArtwork();
  void applyBrowse(const nlohmann::ordered_json& reply, bool append, std::optional<int> generation);
  void cacheBrowse();
  async::Task<nlohmann::ordered_json> queryLocal(RadioApi::Query query, MonoTime started);

  // Start-up loading; never fails (broken stored data is ignored).
  async::Task<void> loadDeviceSettings();
  async::Task<void> loadArtworkCache();
  async::Task<void> loadHiddenStationsCache();
  // Steps of initialize whose features arrive with their own parts of the program; each
  // does nothing until then.
  async::Task<bool> loadBrowseCache();
  async::Task<void> restoreAccountSession();
  async::Task<void> initializeSteps();
  void removeRetiredData();

  std::unique_ptr<RadioApi> api_;
  Clock& clock_;
  PreferenceStore& preferences_;
  const Paths& paths_;

  std::unique_ptr<LocalLocationService> locationService_;
  std::unique_ptr<AudioPlayer> player_;
  std::unique_ptr<RecorderPort> recorder_;
  PlaybackErrorLog errorLog_;
  PlaybackUiNotifier playbackUi_;
  MediaControlBridge mediaControls_;
  Signal<> listeners_;

  // Catalogue.
  std::map<std::string, Station> stations_;
  std::map<std::string, ArtworkEntry> artwork_;
  std::set<std::string> hiddenStations_;
  std::vector<Station> browse_;
  std::map<std::string, std::string> filters_;
  int total_ = 0;
  bool tooBroad_ = false;
  bool needsCountrySelection_ = false;
  std::optional<LocalLocation> location_;
  bool catalogueLoading_ = false;
  int browseGeneration_ = 0;

  // Playback.
  std::optional<Station> currentStation_;
  std::vector<Station> queue_;
  bool wantsPlayback_ = false;
  int reconnectAttempts_ = 0;
  Timer reconnectTimer_;
  Timer reconnectResetTimer_;
  int playGeneration_ = 0;
  std::optional<MonoTime> playStartedAt_;
  std::optional<MonoTime> sleepUntil_;
  Timer sleepTimer_;
  Timer sleepTicker_;

  // Personal state, account and sync.
  nlohmann::ordered_json state_;
  std::optional<nlohmann::ordered_json> account_;
  int revision_ = 0;
  std::optional<std::string> trackedFavoriteId_;
  std::optional<WallTime> trackedSince_;
  std::map<std::string, std::int64_t> favoritePlayback_;
  Timer deferredSyncTimer_;

  // Device settings.
  std::string language_ = "system";
  bool proxyEnabled_ = false;
  std::string proxyUrl_;

  // Status.
  bool initializing_ = false;
  bool ready_ = false;
  bool syncing_ = false;
  bool signingIn_ = false;
  bool offline_ = false;
  bool disposed_ = false;
  // False once the controller is gone. The window, and the controller with it, may close while
  // a play request still waits for its stream; such a coroutine checks this before it touches
  // the controller again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<std::string> message_;
  std::optional<std::string> credentialNotice_;

  // Player subscriptions, released by dispose.
  Subscription playerStateSubscription_;
  Subscription playerErrorSubscription_;
};

}  // namespace tavirel
