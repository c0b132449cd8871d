/*
 * Holds a map from station id to a pair of source key and logo path, in memory and as one JSON
 * record in the preference store. remember() fills the map from the stations it is handed and
 * writes the whole record when an entry was added or changed, while apply() only reads the map.
 * load() belongs before the first remember(), whose write replaces the stored record with what the
 * map holds.
 */
#include "app/controller/artwork_index.h"

#include <glib.h>

#include "app/platform/base/json_decode.h"

namespace tavirel {

namespace {
// Lower-case hex SHA-256 of the station's own logo address.
std::string artworkSourceKey(const Station& station) {
  // GLib returns a newly allocated string, so it is copied into `key` and then freed.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, station.favicon().c_str(),
                                                static_cast<gssize>(station.favicon().size()));
  std::string key(digest);
  g_free(digest);
  return key;
}
}  // namespace

void ArtworkIndex::load() {
  try {
    const auto text = preferences_.get(storageKey_);
    if (!text) return;
    const auto map = decodeJson(*text);
    if (!map || !map->is_object()) return;
    for (const auto& [id, value] : map->items()) {
      if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
        entries_[id] = ArtworkEntry{value[0].get<std::string>(), value[1].get<std::string>()};
      }
    }
  } catch (const std::exception&) {
    // A broken cache is as good as none; the next write replaces it.
  }
}

Station ArtworkIndex::apply(const Station& station) const {
  auto it = entries_.find(station.id());
  // load() accepts an empty path, so an entry with one counts as no logo here.
  if (it == entries_.end() || it->second[1].empty()) return station;
  return station.withLocalFavicon(it->second[1]);
}

void ArtworkIndex::remember(const std::vector<Station>& stations, bool allowReplace) {
  bool changed = false;
  for (const Station& station : stations) {
    const std::string& path = station.localFavicon();
    if (!validStationLogoPath(path)) continue;
    auto it = entries_.find(station.id());
    // An entry whose path is empty is filled even without `allowReplace`.
    if (!allowReplace && it != entries_.end() && !it->second[1].empty()) continue;
    if (it == entries_.end()) {
      entries_.emplace(station.id(), ArtworkEntry{artworkSourceKey(station), path});
      changed = true;
    } else if (it->second[1] != path) {
      it->second = ArtworkEntry{artworkSourceKey(station), path};
      changed = true;
    }
  }
  // One write covers the whole batch, and a batch that brings nothing new writes nothing.
  if (changed) save();
}

void ArtworkIndex::save() {
  try {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const auto& [id, entry] : entries_) map[id] = {entry[0], entry[1]};
    if (!preferences_.set(storageKey_, map.dump())) {
      g_printerr("Failed to persist station artwork cache\n");
    }
  } catch (const std::exception& e) {
    g_printerr("Failed to persist station artwork cache: %s\n", e.what());
  }
}

}  // namespace tavirel
