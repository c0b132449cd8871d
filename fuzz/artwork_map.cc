// The artwork map read at start-up: station id → [source key, logo path]. Members of that
// shape are taken as stored, everything else is skipped, and start-up does not fail.
#include <cstdint>
#include <map>
#include <string>

#include "app/platform/base/json_decode.h"
#include "fuzz/support/controller_harness.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  using fuzz::StartedController;
  const std::string stored(reinterpret_cast<const char*>(data), size);
  StartedController started({{StartedController::artworkKey(), stored}});
  FUZZ_EXPECT(!started.controller().message());

  std::map<std::string, ArtworkEntry> expected;
  if (const auto map = decodeJson(stored); map && map->is_object()) {
    for (const auto& [id, value] : map->items()) {
      if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
        expected[id] = {value[0].get<std::string>(), value[1].get<std::string>()};
      }
    }
  }
  FUZZ_EXPECT(started.controller().artwork() == expected);
  return 0;
}
