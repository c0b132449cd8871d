// The IP-lookup service's answer. It is a place or a FormatError, never anything else: a place
// with a country code of two letters A–Z (the answer's, upper-cased) or none, coordinates in
// range or none, and the source "ip".
#include <glib.h>

#include <cmath>
#include <cstdint>
#include <span>

#include "app/platform/base/json_decode.h"
#include "app/services/local_location.h"
#include "fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  std::optional<LocalLocation> place;
  try {
    place = placeFromIpAnswer(200, std::span(data, size));
  } catch (const FormatError&) {
    return 0;
  }
  FUZZ_EXPECT(place->source() == LocalLocation::kIp);
  FUZZ_EXPECT(place->countryCode().empty() || isCountryCode(place->countryCode()));
  if (place->latitude()) FUZZ_EXPECT(std::fabs(*place->latitude()) <= 90);
  if (place->longitude()) FUZZ_EXPECT(std::fabs(*place->longitude()) <= 180);

  const auto answer = decodeJson(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_EXPECT(answer && answer->is_object());
  const auto code = answer->find("country_code");
  if (!place->countryCode().empty()) {
    FUZZ_EXPECT(code != answer->end() && code->is_string());
    char* upper = g_ascii_strup(code->get_ref<const std::string&>().c_str(), -1);
    FUZZ_EXPECT(place->countryCode() == upper);
    g_free(upper);
  }
  const auto city = answer->find("city");
  FUZZ_EXPECT(
      place->city() ==
      (city != answer->end() && city->is_string() ? city->get<std::string>() : std::string()));
  FUZZ_EXPECT(place->label().empty() == (place->city().empty() && place->countryCode().empty()));
  // Any other status is a failed lookup, whatever the body says.
  FUZZ_EXPECT(!fuzz::refusedOrDone([&] { placeFromIpAnswer(404, std::span(data, size)); }));
  return 0;
}
