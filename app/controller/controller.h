// RadioController: the one object the views talk to. It holds the application's parts
// (catalogue, playback, device settings, the account session and the sync of its personal
// state), performs every user action through them, and tells the views when to refresh.
// Views read its getters, call its operations and act through nothing else.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud/api.h"
#include "app/controller/account_session.h"
#include "app/controller/alarms.h"
#include "app/controller/catalogue.h"
#include "app/controller/controller_notices.h"
#include "app/controller/device_settings.h"
#include "app/controller/favorites.h"
#include "app/controller/personal_sync.h"
#include "app/controller/playback.h"
#include "app/model/models.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/signal.h"
#include "app/platform/async/task.h"
#include "app/platform/audio/audio_player.h"
#include "app/platform/stores/paths.h"
#include "app/platform/stores/preference_store.h"
#include "app/platform/stores/secure_store.h"
#include "app/platform/system/media_controls.h"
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
  // The keeper of the session token; a MissingSecureStore when empty.
  std::function<std::unique_ptr<SecureStore>()> createSecureStore = {};
  // The desktop's media controls; none when empty (tests run without a session bus).
  std::function<std::unique_ptr<MediaControls>()> createMediaControls = {};
  // The file of a station's logo when it is on this machine (for the media controls); none
  // when empty.
  std::function<std::optional<std::string>(const Station&)> logoFile = {};
};

class RadioController {
 public:
  // Creates the parts and subscribes to the player; reads no stored data and sends no request.
  RadioController(std::unique_ptr<RadioApi> api, ControllerServices services);
  ~RadioController();
  RadioController(const RadioController&) = delete;
  RadioController& operator=(const RadioController&) = delete;

  // Main channel: catalogue, personal state, account, sync flags, settings and messages.
  [[nodiscard]] Subscription addListener(std::function<void()> listener) {
    return notices_.addListener(std::move(listener));
  }
  void notifyListeners() { notices_.notify(); }
  // Playback channel: player states, play requests, sleep countdown, recorder progress.
  PlaybackUiNotifier& playbackUi() { return notices_.playback(); }

  // Start-up: settings, caches, the saved catalogue, then the account. Never fails; failures
  // end up in message/offline or credentialNotice.
  async::Task<void> initialize();
  // Completes the station records that the personal state refers to. May fail.
  async::Task<void> hydrate();
  // Orderly teardown; afterwards nothing notifies and no timer fires.
  void dispose();
  // Shows `state` as the personal state while signed out (tests and previews; a signed-in
  // controller takes its document from the account's sync engine).
  void adoptState(nlohmann::ordered_json state, std::int64_t revision) {
    sync_.show(std::move(state), revision);
  }

  // Device settings.
  // Changes the device settings; an argument not given keeps its value. Fails with an
  // ArgumentError for an unsupported language or an invalid enabled proxy (nothing changes),
  // and with a FileSystemError when the record cannot be saved (the values stay in effect).
  async::Task<void> updateDeviceSettings(std::optional<std::string> language = {},
                                         std::optional<std::string> proxy = {},
                                         std::optional<bool> useProxy = {});
  // The cloud's answer on the newest published release of this build (the update check).
  async::Task<nlohmann::ordered_json> latestRelease();
  const std::string& language() const { return settings_.language(); }
  bool proxyEnabled() const { return settings_.proxyEnabled(); }
  const std::string& proxyUrl() const { return settings_.proxyUrl(); }

  // Playback.
  // Plays `station`; `queue` is the list it was chosen from (skipping moves within it). Load
  // and playback failures do not reach the caller: they lead to reconnects and `message`.
  // Fails with a StateError while the recorder is connecting.
  async::Task<void> play(Station station, std::vector<Station> queue);
  // Pauses while playing; otherwise resumes (or starts afresh after a failure or stop).
  async::Task<void> togglePlayback() { return playback_.togglePlayback(); }
  // Plays the previous (-1) or next (+1) station of the queue, wrapping around.
  async::Task<void> skip(int delta) { return playback_.skip(delta); }
  // Starts recording the current station, or stops the running recording.
  async::Task<void> toggleRecording() { return playback_.toggleRecording(); }
  // Stops playback after `minutes`; 0 cancels the sleep timer.
  void sleep(int minutes) { playback_.sleep(minutes); }
  // "mm:ss", or "hh:mm:ss" from one hour on; "00:00" without a sleep timer.
  std::string sleepCountdown() const { return playback_.sleepTimer().countdown(); }
  bool sleepTimerActive() const { return playback_.sleepTimer().active(); }
  bool wantsPlayback() const { return playback_.wantsPlayback(); }
  bool playing() const { return playback_.playing(); }
  RecorderStatus recorderStatus() const { return playback_.recorderStatus(); }
  const std::optional<Station>& currentStation() const { return playback_.currentStation(); }
  const std::vector<Station>& queue() const { return playback_.queue(); }
  // The song the current stream names, for showing under the station; none when it names
  // none, and after every station change and stop.
  const std::optional<std::string>& streamTitle() const { return playback_.streamTitle(); }
  const PlaybackErrorLog& playbackErrorLog() const { return playback_.errorLog(); }

  // Catalogue.
  // Searches the catalogue with the dialog's filters; `more` loads the next page. The newest
  // search wins: an overtaken one drops its reply.
  async::Task<void> search(std::map<std::string, std::string> filters, bool more = false) {
    return catalogue_.search(std::move(filters), more);
  }
  // The stations near the listener, or in `country` when given; `more` loads the next page.
  // Fails with LocalStationsUnavailableException or LocalStationsTimeoutException (12 s for
  // the requests together); the previous result stays.
  async::Task<void> local(std::optional<std::string> country = {}, bool more = false) {
    return catalogue_.local(std::move(country), more);
  }
  // Asks the catalogue which stations it has disabled and removes them everywhere; true when
  // that set changed. Without `force`, nothing is asked while no station is known.
  async::Task<bool> refreshStationVisibility(bool force = false);
  // Tag suggestions for the search dialog (the catalogue's facet lookup).
  async::Task<std::vector<std::string>> tagSuggestions(std::string text) {
    return catalogue_.tagSuggestions(std::move(text));
  }
  // The label of the place of the current local result, or "".
  std::string localPlace() const { return catalogue_.localPlace(); }
  const std::map<std::string, Station>& stations() const { return catalogue_.stations(); }
  const std::map<std::string, ArtworkEntry>& artwork() const { return catalogue_.artwork(); }
  const std::set<std::string>& hiddenStations() const { return catalogue_.hiddenStations(); }
  const std::vector<Station>& browse() const { return catalogue_.browse(); }
  const std::map<std::string, std::string>& filters() const { return catalogue_.filters(); }
  int total() const { return catalogue_.total(); }
  bool tooBroad() const { return catalogue_.tooBroad(); }
  bool needsCountrySelection() const { return catalogue_.needsCountrySelection(); }
  bool catalogueLoading() const { return catalogue_.loading(); }
  // The station with its cached logo applied, when one is known.
  Station applyCachedArtwork(const Station& station) const {
    return catalogue_.withArtwork(station);
  }
  // Records the logo paths that `stations` carry.
  void cacheLiveArtwork(const std::vector<Station>& stations, bool allowReplace) {
    catalogue_.rememberArtwork(stations, allowReplace);
  }

  // Favourites and recent plays. Every change needs an account (LoginRequiredException) and
  // fails with a StateError while syncing or signing in.
  bool favorite(const std::string& stationId) const { return favorites_.favorite(stationId); }
  // The listener's own groups ("id", "name", "createdAt"); "default" is implicit.
  std::vector<nlohmann::ordered_json> favoriteGroups() const { return favorites_.groups(); }
  bool favoriteGroupExists(const std::string& groupId) const {
    return favorites_.groupExists(groupId);
  }
  // "manual", "name", "added" or "duration" (the last kept per device).
  std::string favoriteSort() const { return favorites_.sort(); }
  // "list" or "grid".
  std::string favoriteView() const { return favorites_.view(); }
  // The favourites of one group (all when none), in the current order.
  std::vector<Station> favoriteStations(const std::optional<std::string>& groupId = {}) const {
    return favorites_.stations(groupId);
  }
  // Recently played stations, newest first; unknown stations are left out.
  std::vector<Station> recent() const { return favorites_.recent(); }
  async::Task<void> toggleFavorite(Station station) {
    return favorites_.toggle(std::move(station));
  }
  // Names: 1–40 characters after trimming, unique regardless of case. Returns the new id.
  async::Task<std::string> createFavoriteGroup(std::string name) {
    return favorites_.createGroup(std::move(name));
  }
  async::Task<void> renameFavoriteGroup(std::string groupId, std::string name) {
    return favorites_.renameGroup(std::move(groupId), std::move(name));
  }
  // Its favourites move to "default".
  async::Task<void> deleteFavoriteGroup(std::string groupId) {
    return favorites_.deleteGroup(std::move(groupId));
  }
  async::Task<void> moveFavoriteToGroup(std::string stationId, std::string groupId) {
    return favorites_.moveToGroup(std::move(stationId), std::move(groupId));
  }
  // The station ids of a group's favourites in order, including those not shown because
  // their station is unknown.
  std::vector<std::string> favoriteGroupMembers(const std::string& groupId) const {
    return favorites_.groupMembers(groupId);
  }
  // `from` and `to` are positions among the group's favourites (`to` after the removal).
  async::Task<void> reorderFavoritesInGroup(std::string groupId, int from, int to) {
    return favorites_.reorderInGroup(std::move(groupId), from, to);
  }
  async::Task<void> setFavoriteSort(std::string value) {
    return favorites_.setSort(std::move(value));
  }
  async::Task<void> setFavoriteView(std::string value) {
    return favorites_.setView(std::move(value));
  }
  // Writes the listening time accrued so far (normally every 600 s).
  async::Task<void> commitFavoritePlayback() { return favorites_.commitCheckpoint(); }

  // Alarms. They ring only while the program runs.
  // Makes sure the China workday set covers the coming 365 days (from the cache, else the
  // cloud); fails with the download's failure.
  async::Task<void> ensureChinaWorkdays() { return alarms_.ensureChinaWorkdays(); }
  // Recomputes the next ring times when something they depend on changed; every main-channel
  // notification starts one. Never fails (failures go to `message`).
  async::Task<void> scheduleAlarms() { return alarms_.schedule(); }
  // Recomputes the next ring times even when nothing seems changed.
  void refreshAlarmSchedule() { alarms_.refresh(); }
  // Starts the alarms whose time has come (runs every second while an alarm is set).
  void checkAlarms() { alarms_.check(); }
  // Plays `station` as an alarm does (with the volume ramp when it is on).
  async::Task<void> playAlarm(Station station) { return alarms_.playAlarm(std::move(station)); }
  void startAlarmFade() { alarms_.startFade(); }
  async::Task<void> cancelAlarmFade() { return alarms_.cancelFade(); }
  // The next ring time of every scheduled alarm, by alarm id.
  const std::map<std::string, WallTime>& nextAlarmTimes() const { return alarms_.nextTimes(); }
  const WorkdaySet& chinaWorkdays() const { return alarms_.chinaWorkdays(); }
  bool alarmFadeRunning() const { return alarms_.fadeRunning(); }

  // Personal state.
  // Stages a change of the personal state; it is sent 600 s after the last change. Fails with
  // LoginRequiredException without an account, a StateError while syncing or signing in,
  // SyncConflict while a conflict is held.
  async::Task<void> mutate(std::function<void(nlohmann::ordered_json&)> change) {
    return sync_.mutate(std::move(change));
  }
  // Exchanges the personal state with the cloud now (needs an account).
  async::Task<void> refreshState() { return sync_.refreshState(); }
  // Saves the account's personal state on this device; nothing without an account.
  async::Task<void> cache() { return sync_.cache(); }
  // Ends a held sync conflict with this device's version (sent at once) or the cloud's.
  async::Task<void> resolveConflict(bool keepLocal) { return sync_.resolveConflict(keepLocal); }
  const nlohmann::ordered_json& state() const { return sync_.state(); }
  std::int64_t revision() const { return sync_.revision(); }
  // Changes wait to be sent; a clash with another device's changes waits for a choice.
  bool syncPending() const { return sync_.pending(); }
  bool syncConflict() const { return sync_.conflict(); }

  // Account.
  // Signs in, or registers and signs in (`nickname` only then). Fails with the cloud's
  // refusal (its message), a StateError while busy, or a secure-store failure.
  async::Task<void> login(std::string account, std::string password, std::string nickname = {},
                          bool registering = false) {
    return session_.login(std::move(account), std::move(password), std::move(nickname),
                          registering);
  }
  // Signs out here and, when reachable, in the cloud.
  async::Task<void> logout() { return session_.logout(); }
  // Deletes a password account in the cloud and signs out.
  async::Task<void> deleteAccount(std::string currentPassword) {
    return session_.deleteAccount(std::move(currentPassword));
  }
  // Accounts without a password: always fails (not available on this platform).
  async::Task<void> deleteAppleAccount() { return session_.deleteAppleAccount(); }
  // Changes e-mail, name and password; the passwords only when given.
  async::Task<void> updateProfile(std::string account, std::optional<std::string> currentPassword,
                                  std::optional<std::string> newPassword, std::string nickname) {
    return session_.updateProfile(std::move(account), std::move(currentPassword),
                                  std::move(newPassword), std::move(nickname));
  }
  // The signed-in account's profile ("id", "account", "nickname", "hasPassword"), or none.
  const std::optional<nlohmann::ordered_json>& account() const { return session_.account(); }

  // Keys of the per-service caches in the preference store.
  std::string artworkCacheStorageKey() const { return catalogue_.artworkStorageKey(); }
  std::string hiddenStationsStorageKey() const { return catalogue_.hiddenStationsStorageKey(); }
  std::string browseCacheStorageKey() const { return catalogue_.browseCacheStorageKey(); }
  std::string profileStorageKey() const { return session_.profileKey(); }

  // Status.
  const Paths& paths() const { return paths_; }
  // The time the controller goes by; views read the current time from it too.
  const Clock& clock() const { return clock_; }
  bool initializing() const { return initializing_; }
  bool ready() const { return notices_.ready(); }
  bool syncing() const { return sync_.syncing(); }
  bool signingIn() const { return session_.signingIn(); }
  bool offline() const { return notices_.offline(); }
  bool disposed() const { return notices_.disposed(); }
  const std::optional<std::string>& message() const { return notices_.message(); }
  void clearMessage() { notices_.clearMessage(); }
  const std::optional<std::string>& credentialNotice() const { return session_.credentialNotice(); }

 private:
  async::Task<void> initializeSteps();
  void removeRetiredData();
  async::Task<void> checkVisibility();
  async::Task<void> recordPlay(Station station);

  std::unique_ptr<RadioApi> api_;
  Clock& clock_;
  PreferenceStore& preferences_;
  const Paths& paths_;
  std::unique_ptr<LocalLocationService> locationService_;
  std::unique_ptr<SecureStore> secureStore_;
  bool initializing_ = false;
  // Declared before the parts: they report through it until they are gone.
  ControllerNotices notices_;
  // In the order they may first call one another: playback tells the favourites of its
  // player's state already while it is being built.
  Catalogue catalogue_;
  PersonalSync sync_;
  AccountSession session_;
  Favorites favorites_;
  Playback playback_;
  DeviceSettings settings_;
  // Last: it plays through playback, and its timers go first when the controller does.
  Alarms alarms_;

  // False once the controller is gone; start-up checks it after each step it waits for.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
