// Runs a test under a named time zone and puts the previous one back.
#pragma once

#include <optional>
#include <string>

namespace tavirel::testing {

// Sets TZ for its lifetime; GLib re-reads TZ whenever it changes, so local conversions follow
// at once. A zone the system has no data for fails the test (package tzdata).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace tavirel::testing
