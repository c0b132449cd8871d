// Station logos seen in service replies, remembered per station so a logo stays attached even
// when a later reply carries none. Kept in the preference store under one key per service.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "app/model/station.h"
#include "app/platform/stores/preference_store.h"

namespace tavirel {

// Per station: [source key, logo path] of its cached logo.
using ArtworkEntry = std::array<std::string, 2>;

class ArtworkIndex {
 public:
  ArtworkIndex(PreferenceStore& preferences, std::string storageKey)
      : preferences_(preferences), storageKey_(std::move(storageKey)) {}

  // Takes the members of the stored map that have the entry's shape; anything else, and a
  // record that is not a map at all, is skipped (the next write replaces it).
  void load();
  // The station with its remembered logo applied, when one is known.
  Station apply(const Station& station) const;
  // Remembers the logo paths that `stations` carry; an entry that already has a path is only
  // replaced when `allowReplace`. Saves when something changed.
  void remember(const std::vector<Station>& stations, bool allowReplace);

  const std::map<std::string, ArtworkEntry>& entries() const { return entries_; }
  const std::string& storageKey() const { return storageKey_; }

 private:
  void save();

  PreferenceStore& preferences_;
  std::string storageKey_;
  std::map<std::string, ArtworkEntry> entries_;
};

}  // namespace tavirel
