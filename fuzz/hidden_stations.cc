// The list of stations the catalogue disabled, read at start-up: an array of texts is taken
// as a whole, anything else (one number in it included) is ignored as a whole.
#include <cstdint>
#include <set>
#include <string>

#include "app/platform/base/json_decode.h"
#include "fuzz/support/controller_harness.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  using fuzz::StartedController;
  const std::string stored(reinterpret_cast<const char*>(data), size);
  StartedController started({{StartedController::hiddenStationsKey(), stored}});
  FUZZ_EXPECT(!started.controller().message());

  std::set<std::string> expected;
  if (const auto list = decodeJson(stored); list && list->is_array()) {
    for (const auto& id : *list) {
      if (!id.is_string()) {
        expected.clear();
        break;
      }
      expected.insert(id.get<std::string>());
    }
  }
  FUZZ_EXPECT(started.controller().hiddenStations() == expected);
  return 0;
}
