// The browse cache read at start-up, next to a stored artwork map and disabled-station list.
// Start-up must not fail; a cache it refuses is removed and shows nothing; a cache it shows
// leaves out the disabled station and carries the cached logo. A cache that start-up rewrote
// (one without "savedAt") must show the same again on the next start, unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/controller_harness.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

using fuzz::StartedController;

constexpr const char* kHiddenId = "gone";
constexpr const char* kLogoId = "logo";
constexpr const char* kLogoPath = "01/cached.png";

std::map<std::string, std::string> storedWith(const std::string& browseCache) {
  return {{StartedController::browseCacheKey(), browseCache},
          {StartedController::hiddenStationsKey(), "[\"gone\"]"},
          {StartedController::artworkKey(), "{\"logo\": [\"source\", \"01/cached.png\"]}"}};
}

bool sameShown(const RadioController& a, const RadioController& b) {
  if (a.browse().size() != b.browse().size()) return false;
  for (std::size_t i = 0; i < a.browse().size(); ++i) {
    if (a.browse()[i].toJson() != b.browse()[i].toJson()) return false;
  }
  return a.total() == b.total() && a.tooBroad() == b.tooBroad() && a.filters() == b.filters() &&
         a.localPlace() == b.localPlace();
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const std::string stored(reinterpret_cast<const char*>(data), size);
  StartedController first(storedWith(stored));
  const RadioController& controller = first.controller();
  FUZZ_EXPECT(!controller.message());
  FUZZ_EXPECT(!controller.catalogueLoading());

  const auto& values = first.preferences().values;
  const auto kept = values.find(StartedController::browseCacheKey());
  if (kept == values.end()) {
    FUZZ_EXPECT(controller.browse().empty() && controller.total() == 0 &&
                controller.localPlace().empty());
    return 0;
  }
  for (const Station& station : controller.browse()) {
    FUZZ_EXPECT(station.id() != kHiddenId);
    if (station.id() == kLogoId) FUZZ_EXPECT(station.localFavicon() == kLogoPath);
    FUZZ_EXPECT(controller.stations().count(station.id()));
  }
  if (kept->second == stored) return 0;

  StartedController second(storedWith(kept->second));
  FUZZ_EXPECT(!second.controller().message());
  FUZZ_EXPECT(sameShown(controller, second.controller()));
  FUZZ_EXPECT(second.preferences().values.at(StartedController::browseCacheKey()) == kept->second);
  return 0;
}
