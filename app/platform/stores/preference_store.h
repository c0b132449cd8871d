// Per-user key/value store of text values (device settings, caches, account cache).
#pragma once

#include <optional>
#include <string>

namespace tavirel {

// Small synchronous operations: each is one short local transaction. A store that cannot be
// read finds nothing; a write that cannot be made reports false. Nothing here throws.
class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual bool set(const std::string& key, const std::string& value) = 0;
  virtual bool remove(const std::string& key) = 0;
  virtual bool contains(const std::string& key) const = 0;
};

}  // namespace tavirel
