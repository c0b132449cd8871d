// Station logos seen in service replies, remembered per station so a logo stays attached
// even when a later reply carries none.
#include <glib.h>

#include "app/controller/controller.h"

namespace tavirel {

namespace {
// Lower-case hex SHA-256 of the station's own logo address.
std::string artworkSourceKey(const Station& station) {
  // The length is passed explicitly, so the digest covers the whole address. GLib allocates the
  // result, which is copied and then released with g_free.
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, station.favicon().c_str(),
                                                static_cast<gssize>(station.favicon().size()));
  std::string key(digest);
  g_free(digest);
  return key;
}
}  // namespace

// An entry holds the source key at 0 and the logo path at 1. Without a usable path the station
// comes back unchanged.
Station RadioController::applyCachedArtwork(const Station& station) const {
  auto it = artwork_.find(station.id());
  if (it == artwork_.end() || it->second[1].empty()) return station;
  return station.withLocalFavicon(it->second[1]);
}

void RadioController::cacheLiveArtwork(const std::vector<Station>& stations, bool allowReplace) {
  bool changed = false;
  for (const Station& station : stations) {
    const std::string& path = station.localFavicon();
    // A station without a valid path is skipped, which leaves its earlier logo in place.
    if (!validStationLogoPath(path)) continue;
    auto it = artwork_.find(station.id());
    // Without `allowReplace`, an entry that has a path is kept and one with an empty path may
    // still be filled.
    if (!allowReplace && it != artwork_.end() && !it->second[1].empty()) continue;
    if (it == artwork_.end()) {
      artwork_.emplace(station.id(), ArtworkEntry{artworkSourceKey(station), path});
      changed = true;
    } else if (it->second[1] != path) {
      it->second = ArtworkEntry{artworkSourceKey(station), path};
      changed = true;
    }
  }
  // One write covers the whole batch, and none happens when nothing changed.
  if (changed) persistArtwork();
}

// Saves each station id with a two-element array of source key and path. Failures are only logged;
// the logos in memory stay in use.
void RadioController::persistArtwork() {
  try {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const auto& [id, entry] : artwork_) map[id] = {entry[0], entry[1]};
    if (!preferences_.set(artworkCacheStorageKey(), map.dump())) {
      g_printerr("Failed to persist station artwork cache\n");
    }
  } catch (const std::exception& e) {
    g_printerr("Failed to persist station artwork cache: %s\n", e.what());
  }
}

}  // namespace tavirel
