// The personal state document: favourites with groups and listening time, recent plays, alarms
// and personal settings, kept as one JSON object so unknown keys from other clients survive.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavirel {

// Most recent plays kept in "recent".
inline constexpr size_t kMaxRecentStations = 50;

// A new document: empty "favorites", "recent" and "alarms", and "settings" with every default.
nlohmann::ordered_json emptyState();

// Repairs the document in place: settings object, favourite groups, fade settings clamped,
// favourites' "groupId"/"playSeconds" and alarms' "type"/"weekdays". Throws TypeError, leaving
// the document unchanged, when it is not an object, "settings" is present but neither an object
// nor null, or "favorites" or "alarms" is present but neither an array nor null.
void normalizeFavoriteState(nlohmann::ordered_json& document);

// Moves (or adds) the station to the front of "recent" with the given time in Unix seconds and
// keeps the 50 newest. Throws TypeError, changing nothing, when "recent" is not an array.
void recordRecent(nlohmann::ordered_json& document, std::string_view stationId,
                  std::int64_t playedAt);

// Adds listening time to the first favourite of the station, after normalising. Does nothing
// at all for `seconds` <= 0; throws like normalizeFavoriteState.
void recordFavoritePlayback(nlohmann::ordered_json& document, std::string_view stationId,
                            std::int64_t seconds);

// Station ids of favourites, recent plays and alarms (entries that are objects with a text
// "stationId"), each once, in that order of first appearance. Missing lists count as empty.
std::vector<std::string> referencedStationIds(const nlohmann::ordered_json& document);

}  // namespace tavirel
