// The device-settings record read at start-up. Whatever is stored, start-up must not fail, must
// end with a language of the list and a proxy only while one is enabled, and must leave the
// stored record as it was (a proxy that no longer validates is switched off in memory only).
#include <cstdint>
#include <string>

#include "app/l10n/l10n.h"
#include "app/platform/base/json_decode.h"
#include "fuzz/support/controller_harness.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  using fuzz::StartedController;
  const std::string stored(reinterpret_cast<const char*>(data), size);
  setLanguageOverride("system");
  StartedController started({{StartedController::deviceSettingsKey(), stored}});
  const RadioController& controller = started.controller();

  FUZZ_EXPECT(!controller.message());
  FUZZ_EXPECT(controller.ready());
  const std::string& language = controller.language();
  FUZZ_EXPECT(language == "system" || localeForPreference(language));
  FUZZ_EXPECT(controller.proxyEnabled() == started.playerProxy().has_value());
  FUZZ_EXPECT(started.preferences().values.at(StartedController::deviceSettingsKey()) == stored);

  const auto record = decodeJson(stored);
  if (!record || !record->is_object()) {
    FUZZ_EXPECT(language == "system" && !controller.proxyEnabled() &&
                controller.proxyUrl().empty());
    return 0;
  }
  if (const auto wanted = record->find("language");
      wanted != record->end() && wanted->is_string() &&
      localeForPreference(wanted->get<std::string>())) {
    FUZZ_EXPECT(language == wanted->get<std::string>());
  }
  if (const auto url = record->find("proxyUrl"); url != record->end() && url->is_string()) {
    FUZZ_EXPECT(controller.proxyUrl() == url->get<std::string>());
  }
  return 0;
}
