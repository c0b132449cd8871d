// Catalogue browsing: searches with paging, local stations within a time budget, the saved
// browse result, and the removal of stations the catalogue has disabled.
#include "app/controller/catalogue.h"

#include <algorithm>

#include "app/controller/browse_cache.h"
#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/model/decimal_text.h"
#include "app/platform/async/wait.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {
// Text, because it goes straight into the query.
constexpr const char* kPageSize = "50";
// One budget for a whole local() call, shared by the two requests it may make.
constexpr Duration kLocalBudget = std::chrono::seconds(12);
}  // namespace

Catalogue::Catalogue(RadioApi& api, Clock& clock, PreferenceStore& preferences,
                     LocalLocationService& locationService, ControllerNotices& notices)
    : api_(api),
      clock_(clock),
      preferences_(preferences),
      locationService_(locationService),
      notices_(notices),
      artwork_(preferences, "radio-artwork-cache-v1-" + api.origin().text()) {}

// Each waiting coroutine holds its own reference to the flag, so it can still read it after this
// object is gone.
Catalogue::~Catalogue() {
  *alive_ = false;
}

std::string Catalogue::originText() const {
  return api_.origin().text();
}
std::string Catalogue::artworkStorageKey() const {
  return artwork_.storageKey();
}
// The service's origin ends each storage key, so services that share a preference store keep
// separate records.
std::string Catalogue::hiddenStationsStorageKey() const {
  return "radio-hidden-stations-v1-" + originText();
}
std::string Catalogue::browseCacheStorageKey() const {
  return "radio-browse-cache-v1-" + originText();
}

std::int64_t Catalogue::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
      .count();
}

void Catalogue::loadStoredLists() {
  artwork_.load();
  try {
    const auto text = preferences_.get(hiddenStationsStorageKey());
    const auto list = text ? decodeJson(*text) : std::nullopt;
    if (!list || !list->is_array()) return;
    // Collected apart first: an id that is not a text abandons the list and leaves hiddenStations_
    // as it was.
    std::set<std::string> hidden;
    for (const auto& id : *list) {
      if (!id.is_string()) return;
      hidden.insert(id.get<std::string>());
    }
    hiddenStations_ = std::move(hidden);
  } catch (const std::exception&) {
  }
}

// Relies on loadStoredLists() having run: the disabled stations are filtered out and the
// remembered logos applied while the saved items are taken over.
bool Catalogue::loadBrowseCache() {
  const std::string key = browseCacheStorageKey();
  if (!preferences_.contains(key)) return false;
  const auto text = preferences_.get(key);
  auto cache = text ? readBrowseCache(*text, nowMs()) : std::nullopt;
  if (!cache) {
    // Left in the store, the unusable record would be read and rejected again at the next start.
    preferences_.remove(key);
    return false;
  }
  browse_.clear();
  for (const auto& saved : cache->items) {
    if (hiddenStations_.count(saved.id())) continue;
    const Station station = artwork_.apply(saved);
    stations_.insert_or_assign(station.id(), station);
    browse_.push_back(station);
  }
  total_ = cache->total;
  tooBroad_ = cache->tooBroad;
  filters_ = std::move(cache->filters);
  needsCountrySelection_ = false;
  location_ = std::move(cache->location);
  // The rewrite stamps the record with the current time, so the age limit applies to it from now
  // on.
  if (!cache->stamped) saveBrowse();
  return true;
}

// Each call raises the generation before its request, and a reply counts only while that number is
// still the current one. With searches 4 and 5 under way, the reply to 4 finds the counter at 5
// and is dropped.
async::Task<void> Catalogue::search(std::map<std::string, std::string> filters, bool more) {
  const std::shared_ptr<bool> alive = alive_;
  const int generation = ++browseGeneration_;
  RadioApi::Query query(filters.begin(), filters.end());
  // The next page starts after the stations already shown: with 50 in browse_ the offset is 50.
  query.emplace_back("offset", more ? std::to_string(browse_.size()) : "0");
  query.emplace_back("limit", kPageSize);
  ordered_json reply = co_await api_.call("GET", "stations", std::nullopt, query);
  // The local copy of the flag comes first, because reading browseGeneration_ already touches the
  // object.
  if (!*alive || browseGeneration_ != generation) co_return;
  applyBrowse(reply, more, generation);
  if (browseGeneration_ != generation) co_return;
  // Set only after the reply was applied, so a failed request or a malformed reply leaves the
  // filters of the result still shown.
  filters_ = std::move(filters);
  tooBroad_ = reply.value("tooBroad", ordered_json(false)) == true;
  needsCountrySelection_ = false;
  notices_.notify();
  saveBrowse();
}

// Makes all its checks before it changes browse_, stations_ or total_, so a throw leaves the three
// as they were. Logos may have been remembered by then. Without a `generation` the result is
// applied unconditionally.
void Catalogue::applyBrowse(const ordered_json& reply, bool append, std::optional<int> generation) {
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) throw TypeError("Reply without station items");
  std::vector<Station> found = stationsFromJson(*items);
  // Remembering before applying lets a new logo path show at once, while a station that arrives
  // without one gets the path known from earlier.
  artwork_.remember(found, true);
  for (auto& station : found) station = artwork_.apply(station);
  if (generation && browseGeneration_ != *generation) return;
  const auto total = reply.find("total");
  if (total == reply.end() || !total->is_number_integer()) {
    throw TypeError("Reply without a station total");
  }
  for (const auto& station : found) stations_.insert_or_assign(station.id(), station);
  if (!append) browse_.clear();
  browse_.insert(browse_.end(), found.begin(), found.end());
  total_ = total->get<int>();
}

// A failed write becomes a message and no exception, so the result on display stays valid.
void Catalogue::saveBrowse() {
  const std::string record =
      browseCacheText(browse_, total_, tooBroad_, filters_, location_, nowMs());
  if (!preferences_.set(browseCacheStorageKey(), record)) {
    notices_.setMessage(appText("电台列表缓存保存失败", "Failed to save the station list cache"));
    notices_.notify();
  }
}

async::Task<std::optional<std::set<std::string>>> Catalogue::refreshVisibility() {
  const std::shared_ptr<bool> alive = alive_;
  const ordered_json reply = co_await api_.call("GET", "catalog/disabled");
  if (!*alive) co_return std::nullopt;
  const auto items = reply.find("items");
  // One id that is not a text rejects the whole list before anything is removed.
  if (items == reply.end() || !items->is_array() ||
      !std::all_of(items->begin(), items->end(), [](const auto& id) { return id.is_string(); })) {
    throw FormatError("Invalid disabled station list");
  }
  std::set<std::string> disabled;
  for (const auto& id : *items) disabled.insert(id.get<std::string>());
  // An unchanged list ends here without a write or a pass over the browse result.
  if (disabled == hiddenStations_) co_return std::nullopt;

  hiddenStations_ = disabled;
  preferences_.set(hiddenStationsStorageKey(), ordered_json(disabled).dump());
  // Stations that have left the disabled list are not restored here; they return when a later
  // reply carries them.
  for (const auto& id : disabled) stations_.erase(id);
  std::erase_if(browse_, [&](const Station& s) { return disabled.count(s.id()) > 0; });

  const std::string key = browseCacheStorageKey();
  if (preferences_.contains(key)) {
    const auto text = preferences_.get(key);
    // The stored record is edited as it stands, not written anew from browse_, so its save time
    // and place remain.
    const auto kept = text ? browseCacheWithout(*text, disabled) : std::nullopt;
    if (kept) {
      preferences_.set(key, *kept);
    } else {
      preferences_.remove(key);
    }
  }
  co_return disabled;
}

// Picks a place, asks for its stations and, when a first page around coordinates is empty, widens
// to the country. The shown result is replaced only after the final reply has passed its checks,
// so a failure before that keeps the earlier one.
async::Task<void> Catalogue::local(std::optional<std::string> country, bool more) {
  const std::shared_ptr<bool> alive = alive_;
  std::optional<LocalLocation> chosen;
  // A further page must come from the same place as the list it extends, as the offset counts
  // stations of that list.
  if (more && location_) {
    chosen = *location_;
  } else if (country) {
    chosen = LocalLocation(std::nullopt, std::nullopt, *country, "",
                           std::string(LocalLocation::kManual));
  } else {
    chosen = co_await locationService_.resolve();
    if (!*alive) co_return;
  }
  LocalLocation place = *chosen;
  const std::string offset = more ? std::to_string(browse_.size()) : "0";
  RadioApi::Query query;
  if (place.hasCoordinates()) {
    // Plain decimals: a place near the equator or the prime meridian has no exponent form.
    query = {{"lat", decimalText(*place.latitude())},
             {"lon", decimalText(*place.longitude())},
             {"radiusKm", "200"}};
  } else if (!place.countryCode().empty()) {
    query = {{"country", place.countryCode()}};
  }
  // With neither coordinates nor a country, the query carries just the paging values and leaves
  // the place to the service.
  query.emplace_back("offset", offset);
  query.emplace_back("limit", kPageSize);
  // The clock starts once the place is known, so finding the place uses up none of the budget.
  const MonoTime started = clock_.monotonic();

  ordered_json reply = co_await queryLocal(query, started);
  if (!*alive) co_return;
  // Nothing was found within the radius, but the country is known, so it is asked as a whole in
  // the time the first request left over.
  if (!more && reply.value("total", ordered_json(0)) == 0 && place.hasCoordinates() &&
      !place.countryCode().empty()) {
    RadioApi::Query byCountry = {
        {"country", place.countryCode()}, {"offset", "0"}, {"limit", kPageSize}};
    reply = co_await queryLocal(byCountry, started);
    if (!*alive) co_return;
    // Later pages reuse this place. Without its coordinates they ask by country too, matching the
    // list they extend.
    place = place.withoutCoordinates();
  }
  const bool needsCountry = reply.value("needsCountrySelection", ordered_json(false)) == true;
  const auto items = reply.find("items");
  // Fails only when there are no stations to show. A reply that has some is shown, and the flag is
  // kept beside it.
  if (needsCountry && (items == reply.end() || (items->is_array() && items->empty()))) {
    throw LocalStationsUnavailableException();
  }
  if (place.countryCode().empty()) {
    // A place holds a valid country code or none; anything else from the service is ignored.
    const auto code = reply.find("countryCode");
    if (code != reply.end() && code->is_string() && isCountryCode(code->get<std::string>())) {
      place = place.withCountryCode(code->get<std::string>());
    }
  }
  applyBrowse(reply, more, std::nullopt);
  needsCountrySelection_ = needsCountry;
  location_ = place;
  // Filters of an earlier search do not describe this result and would otherwise be saved with it.
  filters_.clear();
  tooBroad_ = reply.value("tooBroad", ordered_json(false)) == true;
  notices_.notify();
  saveBrowse();
}

// Gives the request what is left of the budget: if the first took 5 of the 12 seconds, the second
// gets 7. With nothing left it throws before sending, using the same exception as a request that
// runs out of time.
async::Task<ordered_json> Catalogue::queryLocal(RadioApi::Query query, MonoTime started) {
  const Duration remaining = kLocalBudget - (clock_.monotonic() - started);
  if (remaining <= Duration::zero()) throw LocalStationsTimeoutException();
  try {
    co_return co_await async::withTimeout(clock_, remaining,
                                          api_.call("GET", "local", std::nullopt, query),
                                          "Local stations timed out");
  } catch (const TimeoutError&) {
    throw LocalStationsTimeoutException();
  }
}

void Catalogue::adoptSaved(const std::vector<Station>& saved) {
  for (const Station& station : saved) {
    if (hiddenStations_.count(station.id())) continue;
    stations_.insert_or_assign(station.id(), artwork_.apply(station));
  }
  // The lookup covers all known stations, so a shown one also picks up a record that complete()
  // stored earlier.
  for (Station& shown : browse_) {
    if (auto it = stations_.find(shown.id()); it != stations_.end()) shown = it->second;
  }
  std::erase_if(browse_, [&](const Station& s) { return hiddenStations_.count(s.id()) > 0; });
}

std::string Catalogue::localPlace() const {
  return location_ ? location_->label() : "";
}

async::Task<std::vector<std::string>> Catalogue::tagSuggestions(std::string text) {
  RadioApi::Query query;
  query.emplace_back("kind", "tag");
  query.emplace_back("q", std::move(text));
  query.emplace_back("limit", "100");
  // Nothing after this wait touches the catalogue, so no alive_ check is needed.
  const ordered_json reply = co_await api_.call("GET", "facets", {}, std::move(query));
  std::vector<std::string> suggestions;
  // at() and get() throw on a missing or mistyped member, so a malformed reply fails the task and
  // yields no partial list.
  for (const auto& item : reply.at("items")) {
    suggestions.push_back(item.at("value").get<std::string>());
  }
  co_return suggestions;
}

}  // namespace tavirel
