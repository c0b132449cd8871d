/*
 * Builds, repairs and updates the personal state, which callers pass in as one JSON object and
 * which is changed in place. normalizeFavoriteState checks the shapes first, then repairs
 * settings, and only then favourites, because their groups are looked up in the repaired settings.
 * recordFavoritePlayback runs that whole repair before it adds time, while recordRecent does not
 * and checks just what it needs. Nothing is remembered between calls, and keys the code does not
 * know stay as they are.
 */
#include "app/model/state_document.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kFadeStartDefault = 10;
constexpr std::int64_t kFadeEndDefault = 70;
constexpr std::int64_t kFadeSecondsDefault = 30;
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// A JSON integer (signed or unsigned, never a real number or text), saturated to int64.
std::optional<std::int64_t> integerOf(const ordered_json& value) {
  // An unsigned value also answers true to is_number_integer, so it is tested first; reading 2^63
  // straight into int64 would give a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMaxInt64) ? kMaxInt64 : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool isNonNegativeInteger(const ordered_json& value) {
  const auto n = integerOf(value);
  return n && *n >= 0;
}

std::int64_t integerOr(const ordered_json& object, const char* key, std::int64_t fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return integerOf(*it).value_or(fallback);
}

// The shape checks come first so a refused document is left exactly as it was.
void checkShape(const ordered_json& document) {
  if (!document.is_object()) throw TypeError("Personal state must be a JSON object");
  auto settings = document.find("settings");
  if (settings != document.end() && !settings->is_null() && !settings->is_object()) {
    throw TypeError("Personal state \"settings\" must be an object");
  }
  for (const char* key : {"favorites", "alarms"}) {
    auto it = document.find(key);
    if (it != document.end() && !it->is_null() && !it->is_array()) {
      throw TypeError(std::string("Personal state \"") + key + "\" must be an array");
    }
  }
}

// Needs an object. Absent keys get their default, but an alarmFadeEnabled that is present keeps
// its value, whatever its type.
void normalizeSettings(ordered_json& settings) {
  auto groups = settings.find("favoriteGroups");
  if (groups == settings.end() || !groups->is_array()) {
    settings["favoriteGroups"] = ordered_json::array();
  }
  if (!settings.contains("alarmFadeEnabled")) settings["alarmFadeEnabled"] = false;
  const auto start =
      std::clamp<std::int64_t>(integerOr(settings, "alarmFadeStart", kFadeStartDefault), 10, 100);
  // The lower bound is the clamped start, so the end cannot fall below it: start 80 with no end
  // stored takes the default 70 and raises it to 80. Start is at most 100, which keeps the bounds
  // in the order std::clamp requires.
  const auto end =
      std::clamp<std::int64_t>(integerOr(settings, "alarmFadeEnd", kFadeEndDefault), start, 100);
  const auto seconds = std::clamp<std::int64_t>(
      integerOr(settings, "alarmFadeSeconds", kFadeSecondsDefault), 10, 60);
  settings["alarmFadeStart"] = start;
  settings["alarmFadeEnd"] = end;
  settings["alarmFadeSeconds"] = seconds;
}

void normalizeFavorites(ordered_json& favorites, const ordered_json& groups) {
  // Views into the group entries, which are not changed while favourites are repaired.
  std::unordered_set<std::string_view> known = {"default"};
  for (const auto& group : groups) {
    if (!group.is_object()) continue;
    auto id = group.find("id");
    if (id != group.end() && id->is_string()) known.insert(id->get_ref<const std::string&>());
  }
  for (auto& favorite : favorites) {
    if (!favorite.is_object()) continue;
    auto groupId = favorite.find("groupId");
    if (groupId == favorite.end() || !groupId->is_string() ||
        !known.contains(groupId->get_ref<const std::string&>())) {
      favorite["groupId"] = "default";
    }
    // Looked up only now: ordered_json keeps members in a vector, so adding groupId can move them
    // and invalidate an iterator taken earlier.
    auto playSeconds = favorite.find("playSeconds");
    if (playSeconds == favorite.end() || !isNonNegativeInteger(*playSeconds)) {
      favorite["playSeconds"] = 0;
    }
  }
}

// Fills in absent keys only; a null or oddly typed value stays. A null list has no elements, so
// the loop does nothing.
void normalizeAlarms(ordered_json& alarms) {
  for (auto& alarm : alarms) {
    if (!alarm.is_object()) continue;
    if (!alarm.contains("type")) alarm["type"] = "weekly";
    if (!alarm.contains("weekdays")) alarm["weekdays"] = ordered_json::array();
  }
}

}  // namespace

// "recent" has to start as a real array, since recordRecent refuses a missing or null one and
// normalizeFavoriteState does not create it.
ordered_json emptyState() {
  return ordered_json{
      {"favorites", ordered_json::array()},
      {"recent", ordered_json::array()},
      {"alarms", ordered_json::array()},
      {"settings",
       {
           {"favoriteSort", "manual"},
           {"favoriteView", "list"},
           {"favoriteGroups", ordered_json::array()},
           {"alarmFadeEnabled", false},
           {"alarmFadeStart", kFadeStartDefault},
           {"alarmFadeEnd", kFadeEndDefault},
           {"alarmFadeSeconds", kFadeSecondsDefault},
       }},
  };
}

void normalizeFavoriteState(ordered_json& document) {
  checkShape(document);
  // This may add the key and so move the document's other members; it therefore comes before the
  // lookups whose iterators are used below.
  auto& settings = document["settings"];
  if (settings.is_null()) settings = ordered_json::object();
  normalizeSettings(settings);
  // Missing (or null) lists stay so: they read as empty and are not created.
  if (auto favorites = document.find("favorites"); favorites != document.end()) {
    normalizeFavorites(*favorites, settings["favoriteGroups"]);
  }
  if (auto alarms = document.find("alarms"); alarms != document.end()) normalizeAlarms(*alarms);
}

void recordRecent(ordered_json& document, std::string_view stationId, std::int64_t playedAt) {
  if (!document.is_object()) throw TypeError("Personal state must be a JSON object");
  auto recent = document.find("recent");
  if (recent == document.end() || !recent->is_array()) {
    throw TypeError("Personal state \"recent\" must be an array");
  }
  auto sameStation = [&](const ordered_json& entry) {
    if (!entry.is_object()) return false;
    auto id = entry.find("stationId");
    return id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == stationId;
  };
  auto& list = *recent;
  list.erase(std::remove_if(list.begin(), list.end(), sameStation), list.end());
  // Older entries of the station are gone by now, so [A, B, C] with C played becomes [C, A, B].
  // The order comes from the calls, as playedAt is stored but not compared.
  list.insert(list.begin(), ordered_json{{"stationId", stationId}, {"playedAt", playedAt}});
  if (list.size() > kMaxRecentStations) {
    list.erase(list.begin() + kMaxRecentStations, list.end());
  }
}

void recordFavoritePlayback(ordered_json& document, std::string_view stationId,
                            std::int64_t seconds) {
  if (seconds <= 0) return;
  // The document may be repaired here even when no favourite matches afterwards.
  normalizeFavoriteState(document);
  auto favorites = document.find("favorites");
  if (favorites == document.end() || favorites->is_null()) return;
  for (auto& favorite : *favorites) {
    if (!favorite.is_object()) continue;
    auto id = favorite.find("stationId");
    if (id == favorite.end() || !id->is_string() ||
        id->get_ref<const std::string&>() != stationId) {
      continue;
    }
    // Normalised, so a non-negative integer; saturate rather than wrap.
    auto& played = favorite["playSeconds"];
    const auto before = *integerOf(played);
    // The room left is found by subtraction, since adding first could overflow: 5 below the
    // maximum plus 30 gives the maximum, while 100 plus 30 gives 130.
    played = before > kMaxInt64 - seconds ? kMaxInt64 : before + seconds;
    return;
  }
}

std::vector<std::string> referencedStationIds(const nlohmann::ordered_json& document) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  if (!document.is_object()) return ids;
  for (const char* list : {"favorites", "recent", "alarms"}) {
    auto it = document.find(list);
    if (it == document.end() || !it->is_array()) continue;
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      auto id = entry.find("stationId");
      if (id == entry.end() || !id->is_string()) continue;
      const auto& text = id->get_ref<const std::string&>();
      // insert tells whether the id is new, while the vector keeps the order: favourites A, B,
      // recent B, C and alarm A give A, B, C.
      if (seen.insert(text).second) ids.push_back(text);
    }
  }
  return ids;
}

}  // namespace tavirel
