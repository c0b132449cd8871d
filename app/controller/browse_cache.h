// The saved browse result that shows the last list at once after a restart: reading it back
// (every validation in one place, no state touched) and writing it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/station.h"
#include "app/services/local_location.h"

namespace tavirel {

// Older than this (by "savedAt"), a saved result is dropped.
inline constexpr std::int64_t kBrowseCacheMaxAgeMs = std::int64_t{2592000} * 1000;

struct BrowseCache {
  std::vector<Station> items;
  int total = 0;
  bool tooBroad = false;
  std::map<std::string, std::string> filters;
  LocalLocation location = LocalLocation::unavailable();
  // False for a record from before "savedAt" existed; such a record is rewritten once.
  bool stamped = false;
};

// The saved result in `text`, or none when it is unusable (not JSON, wrong shape, a station
// that does not read, older than the limit at `nowMs`); an unusable record is to be removed.
// Filters are kept only when all of them are texts; place values a place cannot hold are left
// out rather than failing the whole record.
std::optional<BrowseCache> readBrowseCache(std::string_view text, std::int64_t nowMs);

// The record's JSON text for a result shown now (`nowMs` becomes "savedAt").
std::string browseCacheText(const std::vector<Station>& items, int total, bool tooBroad,
                            const std::map<std::string, std::string>& filters,
                            const std::optional<LocalLocation>& location, std::int64_t nowMs);

// `text` without the stations of `disabled`; none when the record has no item list to filter
// (it is then to be removed).
std::optional<std::string> browseCacheWithout(std::string_view text,
                                              const std::set<std::string>& disabled);

}  // namespace tavirel
