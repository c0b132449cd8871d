// The demo catalogue's raw material: a fixed list of countries with cities and languages, word
// lists for station names, and the generator that turns them into stations. The same seed
// always gives the same stations, so ids and names stay stable between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavirel::devcloud {

struct City {
  const char* name;
  double latitude;
  double longitude;
};

struct Country {
  const char* code;  // ISO 3166-1 alpha-2
  std::vector<City> cities;
  std::vector<const char*> languages;  // lower-case English names, main language first
};

const std::vector<Country>& demoCountries();
const std::vector<std::string>& demoTags();

// Which of the demo streams a station plays.
enum class StreamKind { kMp3, kAac, kHls };
const char* streamKindName(StreamKind kind);

struct GeneratedStation {
  std::string id;
  std::string name;
  std::string countryCode;
  std::string city;
  double latitude = 0;
  double longitude = 0;
  std::string favicon;
  std::string localFavicon;
  StreamKind stream = StreamKind::kMp3;
  std::vector<std::string> language;
  std::vector<std::string> tags;
  std::int64_t clickcount = 0;
  bool disabled = false;
};

// Number of logo images the catalogue refers to; logo i lives at logoPath(i).
constexpr int kLogoCount = 40;
std::string logoPath(int index);

std::vector<GeneratedStation> generateStations(int count, std::uint32_t seed = 20240611);

}  // namespace tavirel::devcloud
