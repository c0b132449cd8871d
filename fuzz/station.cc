// Station records in catalogue replies: a cloud answer holding "items" (browse, local and batch
// replies) or one station (the single-station reply). A decoded station must write and read
// back as the same record, keep its keys in the service's order, and derive its logo address
// and flag as the station rule says (checked here against that rule's regular expression).
#include <glib.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "app/cloud/api.h"
#include "app/model/station.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

constexpr const char* kOrigin = "https://cloud.example";

bool logoPathByRule(const std::string& path) {
  static const std::regex rule(
      "^(?:[a-f0-9]{2}/[a-f0-9]{64}|[0-9]{2}/[A-Za-z0-9_-]{1,128})\\.(?:png|jpg|webp|gif)$");
  // The library's matcher recurses per character; the rule never matches anything this long.
  return path.size() < 200 && std::regex_match(path, rule);
}

std::string flagByRule(const std::string& code) {
  if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z') {
    return "🌐";
  }
  std::string flag;
  for (char c : code) {
    char utf8[8];
    const int n = g_unichar_to_utf8(static_cast<gunichar>(c) + 127397, utf8);
    flag.append(utf8, static_cast<std::size_t>(n));
  }
  return flag;
}

bool isTrimmed(const std::string& text) {
  return trimWhiteSpace(text) == text;
}

void checkStation(const Station& station) {
  FUZZ_EXPECT(isTrimmed(station.favicon()) && isTrimmed(station.localFavicon()));
  FUZZ_EXPECT(validStationLogoPath(station.localFavicon()) ==
              logoPathByRule(station.localFavicon()));
  const std::string logo = station.logoUrl(kOrigin);
  FUZZ_EXPECT(logo.empty() != validStationLogoPath(station.localFavicon()));
  if (!logo.empty()) {
    FUZZ_EXPECT(logo == std::string(kOrigin) + "/station-logos/" + station.localFavicon());
  }
  FUZZ_EXPECT(station.flag() == flagByRule(station.countryCode()));

  const ordered_json json = station.toJson();
  const std::vector<std::string> order = {
      "id", "name", "country_code", "favicon", "local_favicon", "stream_url", "language", "tags"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  FUZZ_EXPECT(keys == order);

  // Through text, as a cache keeps it.
  const std::string text = json.dump();
  const ordered_json reread = decodeCloudAnswer(Bytes(text.begin(), text.end()), 200, {});
  FUZZ_EXPECT(Station::fromJson(reread).toJson() == json);
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  ordered_json answer;
  if (!fuzz::refusedOrDone(
          [&] { answer = decodeCloudAnswer(Bytes(data, data + size), 200, "application/json"); })) {
    return 0;
  }
  // The single-station reply is the answer itself.
  std::optional<Station> single;
  if (fuzz::refusedOrDone([&] { single = Station::fromJson(answer); })) checkStation(*single);

  const auto items = answer.find("items");
  if (items == answer.end()) return 0;
  std::vector<Station> stations;
  const bool listed = fuzz::refusedOrDone([&] { stations = stationsFromJson(*items); });
  // A list is read whole or not at all.
  if (items->is_array()) {
    bool each = true;
    for (const auto& item : *items) {
      each = each && fuzz::refusedOrDone([&] { Station::fromJson(item); });
    }
    FUZZ_EXPECT(listed == each);
  } else {
    FUZZ_EXPECT(!listed);
  }
  for (const Station& station : stations) checkStation(station);
  return 0;
}
