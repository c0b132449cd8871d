// Catalogue browsing: searches with paging, the browse cache that shows the last result at
// once after a restart, and the removal of stations the catalogue has disabled.
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "app/controller/controller.h"
#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/model/decimal_text.h"
#include "app/platform/async/wait.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {
// 30 days in milliseconds: 2592000 s / 86400 s per day = 30.
constexpr std::int64_t kBrowseCacheMaxAgeMs = 2592000LL * 1000;
// Kept as text because it goes straight into the request's query.
constexpr const char* kPageSize = "50";

std::optional<ordered_json> decode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return decodeJson(*text);
}

// Shared by both requests that one local lookup may make, not granted to each.
constexpr Duration kLocalBudget = std::chrono::seconds(12);

// The place of a cached result. Values that a place cannot hold (a coordinate out of range, a
// malformed country code) are left out rather than failing the whole cache.
LocalLocation cachedPlace(const ordered_json& location) {
  // Accepts a finite number within ±limit. A latitude of 91, for example, is left out while the
  // city beside it is kept.
  auto number = [&](const char* key, double limit) -> std::optional<double> {
    const auto it = location.find(key);
    if (it == location.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::abs(value) > limit) return std::nullopt;
    return value;
  };
  auto text = [&](const char* key, const char* fallback) {
    const auto it = location.find(key);
    return it != location.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  std::string country = text("countryCode", "");
  // A place takes a valid country code or none, so a malformed one is emptied before construction.
  if (!isCountryCode(country)) country.clear();
  return LocalLocation(number("latitude", 90), number("longitude", 180), std::move(country),
                       text("city", ""), text("source", "cache"));
}

// An absent coordinate is written as null, which cachedPlace() reads back as absent because null
// is not a number.
ordered_json nullable(const std::optional<double>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}
}  // namespace

// Each search takes a new generation number and compares it after the wait. If search 4 is still
// waiting when search 5 starts, the reply to 4 finds the counter at 5 and is dropped, whichever
// reply comes first.
async::Task<void> RadioController::search(std::map<std::string, std::string> filters, bool more) {
  const int generation = ++browseGeneration_;
  RadioApi::Query query(filters.begin(), filters.end());
  // The next page starts after the stations already listed: with 50 in the list the offset is 50.
  query.emplace_back("offset", more ? std::to_string(browse_.size()) : "0");
  query.emplace_back("limit", kPageSize);
  ordered_json reply = co_await api_->call("GET", "stations", std::nullopt, query);
  if (browseGeneration_ != generation) co_return;
  applyBrowse(reply, more, generation);
  // applyBrowse() returns silently when overtaken, so the check is repeated before the filters are
  // changed.
  if (browseGeneration_ != generation) co_return;
  filters_ = std::move(filters);
  // Comparing with true makes a missing or non-boolean value count as false instead of throwing.
  tooBroad_ = reply.value("tooBroad", ordered_json(false)) == true;
  needsCountrySelection_ = false;
  notifyListeners();
  // Saved after the views have been told, so the result shows first; a failed write notifies them
  // again with a message.
  cacheBrowse();
}

// Puts a reply into the browse list, replacing it or, with `append`, extending it. A malformed
// reply throws TypeError before the list, the known stations or the total change, though logos it
// carried may already be remembered. Without a `generation` no check for a newer search is made.
void RadioController::applyBrowse(const ordered_json& reply, bool append,
                                  std::optional<int> generation) {
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) throw TypeError("Reply without station items");
  std::vector<Station> found = stationsFromJson(*items);
  // New logos are stored before the cached ones are applied, so a station that came without a logo
  // gets the one remembered for it.
  cacheLiveArtwork(found, true);
  for (auto& station : found) station = applyCachedArtwork(station);
  if (generation && browseGeneration_ != *generation) return;
  // Checked before anything is cleared, so that a bad total leaves the previous result whole.
  const auto total = reply.find("total");
  if (total == reply.end() || !total->is_number_integer()) {
    throw TypeError("Reply without a station total");
  }
  for (const auto& station : found) stations_.insert_or_assign(station.id(), station);
  if (!append) browse_.clear();
  browse_.insert(browse_.end(), found.begin(), found.end());
  total_ = total->get<int>();
}

// Writes the whole list as shown, appended pages included, with what is needed to restore it. The
// location is written as an object even without a place, its fields then being null.
void RadioController::cacheBrowse() {
  ordered_json location = ordered_json::object();
  location["latitude"] = location_ ? nullable(location_->latitude()) : nullptr;
  location["longitude"] = location_ ? nullable(location_->longitude()) : nullptr;
  location["countryCode"] = location_ ? ordered_json(location_->countryCode()) : nullptr;
  location["city"] = location_ ? ordered_json(location_->city()) : nullptr;
  location["source"] = location_ ? ordered_json(location_->source()) : nullptr;
  ordered_json items = ordered_json::array();
  for (const auto& station : browse_) items.push_back(station.toJson());
  ordered_json record = ordered_json::object();
  // Tells loadBrowseCache() that the place is in `location`; a record without this version must
  // carry a `country` text instead.
  record["locationVersion"] = 2;
  record["location"] = std::move(location);
  record["items"] = std::move(items);
  record["filters"] = filters_;
  record["total"] = total_;
  record["tooBroad"] = tooBroad_;
  record["savedAt"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
          .count();
  // The list in memory is unaffected by a failed write; only the next start lacks the newer copy.
  if (!preferences_.set(browseCacheStorageKey(), record.dump())) {
    message_ = appText("电台列表缓存保存失败", "Failed to save the station list cache");
    notifyListeners();
  }
}

// Checks the whole record before changing any member, so a false result leaves the current list as
// it was. A record that cannot be used, or is too old, is also removed and is not read again at
// the next start.
async::Task<bool> RadioController::loadBrowseCache() {
  const std::string key = browseCacheStorageKey();
  if (!preferences_.contains(key)) co_return false;
  auto forget = [&] {
    preferences_.remove(key);
    return false;
  };
  const auto cache = decode(preferences_.get(key));
  if (!cache || !cache->is_object()) co_return forget();
  // A missing version reads as null, which does not equal 2, so the record is treated as an older
  // one.
  const bool current = cache->value("locationVersion", ordered_json()) == 2;
  const auto oldCountry = cache->find("country");
  if (!current && (oldCountry == cache->end() || !oldCountry->is_string())) co_return forget();
  const auto items = cache->find("items");
  const auto total = cache->find("total");
  if (items == cache->end() || !items->is_array() || total == cache->end() ||
      !total->is_number_integer()) {
    co_return forget();
  }
  const auto savedAt = cache->find("savedAt");
  // A record without a time is not taken as expired; it gets its time at the end of this method.
  const bool stamped = savedAt != cache->end() && savedAt->is_number_integer();
  if (stamped) {
    // A record saved 31 days ago is forgotten, while one exactly 30 days old is still used.
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
            .count();
    // Compared this way round, a stored time near the integer's ends cannot overflow.
    if (savedAt->get<std::int64_t>() < nowMs - kBrowseCacheMaxAgeMs) co_return forget();
  }
  // Stations are collected apart from browse_, so one invalid item rejects the record without
  // leaving half a list.
  std::vector<Station> cached;
  try {
    for (const auto& item : *items) {
      if (!item.is_object()) throw FormatError("Invalid station cache item");
      cached.push_back(applyCachedArtwork(Station::fromJson(item)));
    }
  } catch (const std::exception&) {
    co_return forget();
  }

  browse_.clear();
  for (const auto& station : cached) {
    // The hidden set may have grown since the record was written.
    if (hiddenStations_.count(station.id())) continue;
    stations_.insert_or_assign(station.id(), station);
    browse_.push_back(station);
  }
  total_ = total->get<int>();
  tooBroad_ = cache->value("tooBroad", ordered_json(false)) == true;
  filters_.clear();
  if (const auto filters = cache->find("filters");
      filters != cache->end() && filters->is_object()) {
    const bool texts = std::all_of(filters->begin(), filters->end(),
                                   [](const ordered_json& v) { return v.is_string(); });
    // Filters are taken all together or not at all; one value that is not text leaves them empty.
    if (texts) {
      for (const auto& [name, value] : filters->items()) filters_[name] = value.get<std::string>();
    }
  }
  needsCountrySelection_ = false;
  const auto location = cache->find("location");
  if (location != cache->end() && location->is_object()) {
    location_ = cachedPlace(*location);
  } else {
    // An older record knows just the country, so the place gets no coordinates, an empty city and
    // the source "cache".
    ordered_json older = ordered_json::object();
    if (oldCountry != cache->end()) older["countryCode"] = *oldCountry;
    location_ = cachedPlace(older);
  }
  // Saving again brings the record to the current form and stamps it with the present time, from
  // which its 30 days then count.
  if (!stamped) cacheBrowse();
  co_return true;
}

// Fetches the full set of disabled stations and, when it differs from the known one, removes them
// from the known stations, the list, the queue and the saved record, and stops the current station
// if it is among them. An invalid reply throws before anything changes.
async::Task<bool> RadioController::refreshStationVisibility(bool force) {
  if (disposed_) co_return false;
  if (!force && stations_.empty() && browse_.empty() && !currentStation_) co_return false;
  const ordered_json reply = co_await api_->call("GET", "catalog/disabled");
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array() ||
      !std::all_of(items->begin(), items->end(), [](const auto& id) { return id.is_string(); })) {
    throw FormatError("Invalid disabled station list");
  }
  // As a set, the reply compares equal whatever its order or duplicates, so these alone cause no
  // write and no refresh.
  std::set<std::string> disabled;
  for (const auto& id : *items) disabled.insert(id.get<std::string>());
  if (disabled == hiddenStations_) co_return false;

  // Replaced, not merged: a station missing from the new reply is no longer hidden.
  hiddenStations_ = disabled;
  preferences_.set(hiddenStationsStorageKey(), ordered_json(disabled).dump());
  auto isDisabled = [&](const Station& s) { return disabled.count(s.id()) > 0; };
  for (const auto& id : disabled) stations_.erase(id);
  std::erase_if(browse_, isDisabled);
  std::erase_if(queue_, isDisabled);

  // The saved record is edited in place instead of rewritten from browse_, which keeps its saving
  // time and so does not extend its life.
  const std::string key = browseCacheStorageKey();
  if (preferences_.contains(key)) {
    auto cache = decode(preferences_.get(key));
    if (cache && cache->is_object() && cache->contains("items") && (*cache)["items"].is_array()) {
      ordered_json kept = ordered_json::array();
      for (const auto& item : (*cache)["items"]) {
        // An item without a text id cannot be matched and is kept.
        const bool gone = item.is_object() && item.contains("id") && item["id"].is_string() &&
                          disabled.count(item["id"].get<std::string>());
        if (!gone) kept.push_back(item);
      }
      (*cache)["items"] = std::move(kept);
      preferences_.set(key, cache->dump());
    } else {
      preferences_.remove(key);
    }
  }

  if (currentStation_ && isDisabled(*currentStation_)) {
    // The wish to play and both timers are cleared before the player is stopped, so that no
    // waiting reconnect brings the disabled station back.
    ++playGeneration_;
    wantsPlayback_ = false;
    reconnectTimer_.cancel();
    reconnectResetTimer_.cancel();
    // A recorder that is still connecting must be stopped too, not just one already recording.
    if (recorder_->isRecording() || recorder_->isConnecting()) {
      async::spawn(recorder_->stop("station_disabled"));
    }
    // Spawned, not awaited: the station is cleared and the views are told without waiting for the
    // player.
    async::spawn(player_->stop());
    currentStation_.reset();
    notifyPlayback();
  }
  // Alarm planning joins here once alarms exist.
  notifyListeners();
  co_return true;
}

// Further pages reuse the place of the current result, so they continue the same list; otherwise a
// given country wins over looking the place up. Members change only once a usable reply is in, so
// a failure leaves the previous result.
async::Task<void> RadioController::local(std::optional<std::string> country, bool more) {
  std::optional<LocalLocation> chosen;
  if (more && location_) {
    chosen = *location_;
  } else if (country) {
    chosen = LocalLocation(std::nullopt, std::nullopt, *country, "",
                           std::string(LocalLocation::kManual));
  } else {
    chosen = co_await locationService_->resolve();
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
    // With neither coordinates nor a country the request carries paging alone, and the reply may
    // then ask for a country.
    query = {{"country", place.countryCode()}};
  }
  query.emplace_back("offset", offset);
  query.emplace_back("limit", kPageSize);
  // Taken after the place is resolved, so the lookup does not use up the budget of the requests.
  const MonoTime started = clock_.monotonic();

  ordered_json reply = co_await queryLocal(query, started);
  // Nothing within the radius leads to a second request for the whole country. The place then
  // drops its coordinates, so later pages and the saved record follow the country too.
  if (!more && reply.value("total", ordered_json(0)) == 0 && place.hasCoordinates() &&
      !place.countryCode().empty()) {
    RadioApi::Query byCountry = {
        {"country", place.countryCode()}, {"offset", "0"}, {"limit", kPageSize}};
    reply = co_await queryLocal(byCountry, started);
    place = place.withoutCoordinates();
  }
  const bool needsCountry = reply.value("needsCountrySelection", ordered_json(false)) == true;
  const auto items = reply.find("items");
  // A request for a country that comes with no stations is a failure; with stations, they are
  // shown and the flag is set.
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
  // A local result comes from a place and not from filters, so those of an earlier search must not
  // be saved with it.
  filters_.clear();
  tooBroad_ = reply.value("tooBroad", ordered_json(false)) == true;
  notifyListeners();
  cacheBrowse();
}

// Gives the request what is left of the shared budget: if the first took 5 s, the second gets 7 s.
// With nothing left it fails without asking. The monotonic clock keeps changes of the system time
// out of the sum.
async::Task<ordered_json> RadioController::queryLocal(RadioApi::Query query, MonoTime started) {
  const Duration remaining = kLocalBudget - (clock_.monotonic() - started);
  if (remaining <= Duration::zero()) throw LocalStationsTimeoutException();
  try {
    co_return co_await async::withTimeout(clock_, remaining,
                                          api_->call("GET", "local", std::nullopt, query),
                                          "Local stations timed out");
  } catch (const TimeoutError&) {
    // Turned into the local lookup's own failure, so callers see the same type whether time ran
    // out before or during the request.
    throw LocalStationsTimeoutException();
  }
}

std::string RadioController::localPlace() const {
  return location_ ? location_->label() : "";
}

}  // namespace tavirel
