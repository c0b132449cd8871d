// An in-memory preference store for controller tests; writes can be made to fail.
#pragma once

#include <map>

#include "app/platform/stores/preference_store.h"

namespace tavirel::testing {

// Keeps preferences in a public map, so a test can seed or inspect them directly. While failWrites
// is set, set() and remove() return false and leave the map as it was; reads still work.
class MemoryPreferenceStore : public PreferenceStore {
 public:
  std::optional<std::string> get(const std::string& key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool set(const std::string& key, const std::string& value) override {
    if (failWrites) return false;
    values[key] = value;
    return true;
  }
  // Removing a key that is absent counts as success.
  bool remove(const std::string& key) override {
    if (failWrites) return false;
    values.erase(key);
    return true;
  }
  bool contains(const std::string& key) const override { return values.count(key) > 0; }

  std::map<std::string, std::string> values;
  bool failWrites = false;
};

}  // namespace tavirel::testing
