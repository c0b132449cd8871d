// The catalogue part of the controller: the stations the program knows, the browse result
// (search, local stations, paging), the saved browse result, remembered logos and the stations
// the catalogue has disabled. It reports through the controller's notices; playback hears of
// disabled stations from the controller.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cloud/api.h"
#include "app/controller/artwork_index.h"
#include "app/controller/controller_notices.h"
#include "app/model/station.h"
#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"
#include "app/platform/stores/preference_store.h"
#include "app/services/local_location.h"

namespace tavirel {

class Catalogue {
 public:
  Catalogue(RadioApi& api, Clock& clock, PreferenceStore& preferences,
            LocalLocationService& locationService, ControllerNotices& notices);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // Keys of this service's records in the preference store.
  std::string artworkStorageKey() const;
  std::string hiddenStationsStorageKey() const;
  std::string browseCacheStorageKey() const;

  // Start-up: the remembered logos and the last known disabled stations; broken records are
  // ignored.
  void loadStoredLists();
  // Shows the saved browse result; false when there is none or it was unusable (then it is
  // removed). A record without a time stamp is saved again with one.
  bool loadBrowseCache();

  // Searches with the dialog's filters; `more` loads the next page. The newest search wins.
  async::Task<void> search(std::map<std::string, std::string> filters, bool more);
  // The stations near the listener, or in `country`; `more` loads the next page.
  async::Task<void> local(std::optional<std::string> country, bool more);
  // Asks which stations are disabled and removes them from what the catalogue holds; the new
  // set when it changed, none otherwise (also when the controller went away meanwhile).
  async::Task<std::optional<std::set<std::string>>> refreshVisibility();
  // Fetches the records of `referenced` stations that are unknown or have no logo.
  async::Task<void> complete(std::vector<std::string> referenced);
  // Tag suggestions for the search dialog's tag field.
  async::Task<std::vector<std::string>> tagSuggestions(std::string text);

  // Stations saved with an account: known from now on (with their remembered logos) unless
  // disabled, and shown in the browse result in that form.
  void adoptSaved(const std::vector<Station>& saved);

  // The station with its remembered logo applied.
  Station withArtwork(const Station& station) const { return artwork_.apply(station); }
  // Records the logo paths that `stations` carry.
  void rememberArtwork(const std::vector<Station>& stations, bool allowReplace) {
    artwork_.remember(stations, allowReplace);
  }

  bool knowsStations() const { return !stations_.empty() || !browse_.empty(); }
  const std::map<std::string, Station>& stations() const { return stations_; }
  const std::map<std::string, ArtworkEntry>& artwork() const { return artwork_.entries(); }
  const std::set<std::string>& hiddenStations() const { return hiddenStations_; }
  const std::vector<Station>& browse() const { return browse_; }
  const std::map<std::string, std::string>& filters() const { return filters_; }
  int total() const { return total_; }
  bool tooBroad() const { return tooBroad_; }
  bool needsCountrySelection() const { return needsCountrySelection_; }
  bool loading() const { return loading_; }
  void setLoading(bool loading) { loading_ = loading; }
  // The label of the place of the current local result, or "".
  std::string localPlace() const;

 private:
  std::string originText() const;
  std::int64_t nowMs() const;
  void applyBrowse(const nlohmann::ordered_json& reply, bool append, std::optional<int> generation);
  void saveBrowse();
  async::Task<nlohmann::ordered_json> queryLocal(RadioApi::Query query, MonoTime started);

  RadioApi& api_;
  Clock& clock_;
  PreferenceStore& preferences_;
  LocalLocationService& locationService_;
  ControllerNotices& notices_;
  ArtworkIndex artwork_;

  std::map<std::string, Station> stations_;
  std::set<std::string> hiddenStations_;
  std::vector<Station> browse_;
  std::map<std::string, std::string> filters_;
  int total_ = 0;
  bool tooBroad_ = false;
  bool needsCountrySelection_ = false;
  std::optional<LocalLocation> location_;
  bool loading_ = false;
  int browseGeneration_ = 0;
  // False once the catalogue is gone: the window may close while a request is on its way,
  // and the coroutine waiting for it checks this before it touches the catalogue again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavirel
