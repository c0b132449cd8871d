/*
 * Turns a browse result into one JSON record and back, working on text alone: the caller supplies
 * the time and does the storing. Reading rejects the whole record when its stations, total or age
 * are unusable, but merely leaves out filters and place values that do not fit. Writing produces
 * version 2 with a location object, while reading also takes older records that name just a
 * country. Removing stations edits the parsed JSON and replaces nothing but the item list.
 */
#include "app/controller/browse_cache.h"

#include <algorithm>
#include <cmath>

#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {

// The place of a saved result.
LocalLocation savedPlace(const ordered_json& location) {
  // A coordinate must be a finite number within the limit on both sides of zero: with a limit of
  // 90, -90 is kept and 90.5 becomes none.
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
  // A text that is no country code is treated like a missing one, and the rest of the place
  // survives.
  if (!isCountryCode(country)) country.clear();
  return LocalLocation(number("latitude", 90), number("longitude", 180), std::move(country),
                       text("city", ""), text("source", "cache"));
}

ordered_json nullable(const std::optional<double>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

std::map<std::string, std::string> textFilters(const ordered_json& cache) {
  std::map<std::string, std::string> out;
  const auto filters = cache.find("filters");
  if (filters == cache.end() || !filters->is_object()) return out;
  const bool texts = std::all_of(filters->begin(), filters->end(),
                                 [](const ordered_json& v) { return v.is_string(); });
  // A partial set would describe a different search from the one that gave the items, so one bad
  // value discards them all.
  if (!texts) return out;
  for (const auto& [name, value] : filters->items()) out[name] = value.get<std::string>();
  return out;
}

}  // namespace

std::optional<BrowseCache> readBrowseCache(std::string_view text, std::int64_t nowMs) {
  const auto cache = decodeJson(text);
  if (!cache || !cache->is_object()) return std::nullopt;
  // Records before version 2 named only a country.
  const bool current = cache->value("locationVersion", ordered_json()) == 2;
  const auto oldCountry = cache->find("country");
  if (!current && (oldCountry == cache->end() || !oldCountry->is_string())) return std::nullopt;
  const auto items = cache->find("items");
  const auto total = cache->find("total");
  if (items == cache->end() || !items->is_array() || total == cache->end() ||
      !total->is_number_integer()) {
    return std::nullopt;
  }
  BrowseCache out;
  const auto savedAt = cache->find("savedAt");
  // A missing or non-integer time leaves the record usable but unstamped, which also exempts it
  // from the age check below.
  out.stamped = savedAt != cache->end() && savedAt->is_number_integer();
  // Compared this way round, a stored time near the integer's ends cannot overflow.
  if (out.stamped && savedAt->get<std::int64_t>() < nowMs - kBrowseCacheMaxAgeMs) {
    // The limit of 2,592,000 seconds is 30 days of 86,400: a record exactly that old still passes,
    // one a millisecond older is dropped.
    return std::nullopt;
  }
  try {
    for (const auto& item : *items) {
      if (!item.is_object()) return std::nullopt;
      out.items.push_back(Station::fromJson(item));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  out.total = total->get<int>();
  // Comparing JSON values means that a text or a number here counts as false and does not throw.
  out.tooBroad = cache->value("tooBroad", ordered_json(false)) == true;
  out.filters = textFilters(*cache);
  const auto location = cache->find("location");
  if (location != cache->end() && location->is_object()) {
    out.location = savedPlace(*location);
  } else {
    // The older form has its country at the top level. Wrapped in an object, it passes the same
    // checks as a stored location and gives a place without coordinates, with an empty city and
    // the source "cache".
    ordered_json older = ordered_json::object();
    if (oldCountry != cache->end()) older["countryCode"] = *oldCountry;
    out.location = savedPlace(older);
  }
  return out;
}

std::string browseCacheText(const std::vector<Station>& items, int total, bool tooBroad,
                            const std::map<std::string, std::string>& filters,
                            const std::optional<LocalLocation>& place, std::int64_t nowMs) {
  // Without a place every member is written as null, which savedPlace() reads back as no
  // coordinates, empty texts and the source "cache".
  ordered_json location = ordered_json::object();
  location["latitude"] = place ? nullable(place->latitude()) : nullptr;
  location["longitude"] = place ? nullable(place->longitude()) : nullptr;
  location["countryCode"] = place ? ordered_json(place->countryCode()) : nullptr;
  location["city"] = place ? ordered_json(place->city()) : nullptr;
  location["source"] = place ? ordered_json(place->source()) : nullptr;
  ordered_json stations = ordered_json::array();
  for (const auto& station : items) stations.push_back(station.toJson());
  ordered_json record = ordered_json::object();
  // Must match the number readBrowseCache() tests for: with any other it would demand a top-level
  // "country", which is not written here, and reject the record.
  record["locationVersion"] = 2;
  record["location"] = std::move(location);
  record["items"] = std::move(stations);
  record["filters"] = filters;
  record["total"] = total;
  record["tooBroad"] = tooBroad;
  record["savedAt"] = nowMs;
  return record.dump();
}

std::optional<std::string> browseCacheWithout(std::string_view text,
                                              const std::set<std::string>& disabled) {
  auto cache = decodeJson(text);
  if (!cache || !cache->is_object() || !cache->contains("items") || !(*cache)["items"].is_array()) {
    return std::nullopt;
  }
  ordered_json kept = ordered_json::array();
  for (const auto& item : (*cache)["items"]) {
    // Only an item with a text id found in `disabled` goes. Items of another shape are kept and
    // left for readBrowseCache() to judge.
    const bool gone = item.is_object() && item.contains("id") && item["id"].is_string() &&
                      disabled.count(item["id"].get<std::string>());
    if (!gone) kept.push_back(item);
  }
  (*cache)["items"] = std::move(kept);
  return cache->dump();
}

}  // namespace tavirel
