/*
 * Makes up the demo stations from fixed tables and one seeded random generator. generateStations
 * draws a country and one of its cities, then tags, languages, a name, clicks and a stream kind,
 * all from the same generator in a fixed order. Adding, removing or moving a draw, or editing a
 * table, therefore changes the stations that a given seed produces. The country table also serves
 * Catalogue::local, which looks up the city nearest to a listener.
 */
#include "tools/devcloud/catalogue_data.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <random>
#include <set>

namespace tavirel::devcloud {

// The order carries meaning: generateStations favours entries near the front, and the first
// language of a country is the main one of its stations. An entry needs at least one city and one
// language, because the generator takes a remainder by the number of cities and reads the first
// language unchecked.
const std::vector<Country>& demoCountries() {
  static const std::vector<Country> countries = {
      {"DE",
       {{"Berlin", 52.520, 13.405},
        {"Hamburg", 53.551, 9.993},
        {"Munich", 48.137, 11.575},
        {"Cologne", 50.937, 6.960}},
       {"german"}},
      {"AT", {{"Vienna", 48.208, 16.373}, {"Graz", 47.070, 15.439}}, {"german"}},
      {"CH",
       {{"Zurich", 47.376, 8.541}, {"Geneva", 46.204, 6.143}},
       {"german", "french", "italian"}},
      {"FR",
       {{"Paris", 48.857, 2.352}, {"Lyon", 45.764, 4.835}, {"Marseille", 43.296, 5.370}},
       {"french"}},
      {"BE", {{"Brussels", 50.850, 4.352}, {"Antwerp", 51.219, 4.402}}, {"dutch", "french"}},
      {"NL", {{"Amsterdam", 52.370, 4.895}, {"Rotterdam", 51.924, 4.478}}, {"dutch"}},
      {"LU", {{"Luxembourg", 49.611, 6.130}}, {"french", "german"}},
      {"GB",
       {{"London", 51.507, -0.128}, {"Manchester", 53.480, -2.242}, {"Edinburgh", 55.953, -3.188}},
       {"english"}},
      {"IE", {{"Dublin", 53.349, -6.260}}, {"english"}},
      {"US",
       {{"New York", 40.713, -74.006},
        {"Los Angeles", 34.052, -118.244},
        {"Chicago", 41.878, -87.630},
        {"Austin", 30.267, -97.743}},
       {"english", "spanish"}},
      {"CA",
       {{"Toronto", 43.653, -79.383},
        {"Montréal", 45.502, -73.567},
        {"Vancouver", 49.283, -123.121}},
       {"english", "french"}},
      {"AU", {{"Sydney", -33.869, 151.209}, {"Melbourne", -37.814, 144.963}}, {"english"}},
      {"NZ", {{"Auckland", -36.849, 174.763}}, {"english"}},
      {"ES",
       {{"Madrid", 40.417, -3.704}, {"Barcelona", 41.385, 2.173}, {"Sevilla", 37.389, -5.984}},
       {"spanish"}},
      {"PT", {{"Lisboa", 38.722, -9.139}, {"Porto", 41.158, -8.629}}, {"portuguese"}},
      {"BR",
       {{"São Paulo", -23.551, -46.633}, {"Rio de Janeiro", -22.907, -43.173}},
       {"portuguese"}},
      {"MX",
       {{"Ciudad de México", 19.433, -99.133}, {"Guadalajara", 20.659, -103.350}},
       {"spanish"}},
      {"AR", {{"Buenos Aires", -34.604, -58.382}}, {"spanish"}},
      {"CL", {{"Santiago", -33.449, -70.669}}, {"spanish"}},
      {"CO", {{"Bogotá", 4.711, -74.072}}, {"spanish"}},
      {"IT",
       {{"Roma", 41.903, 12.496}, {"Milano", 45.464, 9.190}, {"Napoli", 40.852, 14.268}},
       {"italian"}},
      {"SE", {{"Stockholm", 59.329, 18.069}, {"Göteborg", 57.709, 11.975}}, {"swedish"}},
      {"NO", {{"Oslo", 59.914, 10.752}, {"Bergen", 60.393, 5.324}}, {"norwegian"}},
      {"DK", {{"København", 55.676, 12.568}, {"Aarhus", 56.163, 10.204}}, {"danish"}},
      {"FI", {{"Helsinki", 60.170, 24.938}}, {"finnish", "swedish"}},
      {"PL", {{"Warszawa", 52.230, 21.012}, {"Kraków", 50.065, 19.945}}, {"polish"}},
      {"CZ", {{"Praha", 50.076, 14.438}}, {"czech"}},
      {"HU", {{"Budapest", 47.498, 19.040}}, {"hungarian"}},
      {"GR", {{"Athens", 37.984, 23.728}}, {"greek"}},
      {"TR", {{"İstanbul", 41.008, 28.978}, {"Ankara", 39.934, 32.860}}, {"turkish"}},
      {"UA", {{"Kyiv", 50.450, 30.523}}, {"ukrainian"}},
      {"CN",
       {{"Beijing", 39.904, 116.407},
        {"Shanghai", 31.230, 121.474},
        {"Guangzhou", 23.129, 113.264},
        {"Chengdu", 30.573, 104.066}},
       {"chinese"}},
      {"TW", {{"Taipei", 25.033, 121.565}}, {"chinese"}},
      {"HK", {{"Hong Kong", 22.320, 114.169}}, {"chinese", "english"}},
      {"JP", {{"Tokyo", 35.676, 139.650}, {"Osaka", 34.694, 135.502}}, {"japanese"}},
      {"KR", {{"Seoul", 37.567, 126.978}}, {"korean"}},
      {"IN", {{"Mumbai", 19.076, 72.878}, {"Delhi", 28.614, 77.209}}, {"hindi", "english"}},
      {"ZA", {{"Cape Town", -33.925, 18.424}, {"Johannesburg", -26.204, 28.047}}, {"english"}},
      {"EG", {{"Cairo", 30.044, 31.236}}, {"arabic"}},
      {"MA", {{"Casablanca", 33.573, -7.590}}, {"arabic", "french"}},
  };
  return countries;
}

// generateStations collects up to four different tags per station by drawing until it has enough,
// so the list has to keep at least four distinct entries.
const std::vector<std::string>& demoTags() {
  static const std::vector<std::string> tags = {
      "pop",          "rock",           "jazz",       "classical",   "news",
      "talk",         "electronic",     "ambient",    "chillout",    "dance",
      "hits",         "oldies",         "80s",        "90s",         "country",
      "folk",         "blues",          "soul",       "hip hop",     "indie",
      "alternative",  "metal",          "reggae",     "latin",       "world",
      "sports",       "kids",           "lounge",     "techno",      "house",
      "public radio", "community",      "college",    "culture",     "comedy",
      "top 40",       "easy listening", "local news", "traditional", "instrumental"};
  return tags;
}

// The names are stored in the stream column and looked up in the map given to
// Catalogue::setStreamUrls, so both sides have to use the same spelling. The last return covers
// values outside the enumeration.
const char* streamKindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::kMp3:
      return "mp3";
    case StreamKind::kAac:
      return "aac";
    case StreamKind::kHls:
      return "hls";
  }
  return "mp3";
}

// The folder is the index modulo 100, which spreads the files over at most 100 folders for indexes
// from 0 up: 7 gives "07/demo-logo-07.png" and 123 gives "23/demo-logo-123.png".
std::string logoPath(int index) {
  char path[32];
  std::snprintf(path, sizeof path, "%02d/demo-logo-%02d.png", index % 100, index);
  return path;
}

namespace {

const char* const kNameWords[] = {
    "Aurora", "Harbour", "Lantern", "Meadow",  "Summit", "Velvet",  "Echo",    "Nova",
    "Pulse",  "Horizon", "Cedar",   "Marble",  "Comet",  "Tide",    "Orchard", "Beacon",
    "Willow", "Granite", "Ember",   "Prism",   "Delta",  "Canyon",  "Breeze",  "Atlas",
    "Coral",  "Falcon",  "Juniper", "Mosaic",  "Quartz", "Riviera", "Sable",   "Tundra",
    "Zephyr", "Amber",   "Cobalt",  "Saffron", "Indigo", "Lumen",   "Orbit",   "Solstice"};
// Has to match the switch in stationName: cases 0 to 6 plus the default for 7. A further form
// needs its own case and a higher number here.
constexpr unsigned kNameForms = 8;

// Both words are drawn before the form is chosen, although only the last form uses the second. A
// name thus costs three draws whatever its form, and the draws after it stay in step. Names can
// repeat between stations; the id tells them apart.
std::string stationName(std::mt19937& random, const std::string& city, const std::string& tag) {
  const char* word = kNameWords[random() % std::size(kNameWords)];
  const char* second = kNameWords[random() % std::size(kNameWords)];
  std::string tagWord = tag;
  if (!tagWord.empty()) tagWord[0] = static_cast<char>(std::toupper(tagWord[0]));
  char name[160];
  switch (random() % kNameForms) {
    case 0:
      std::snprintf(name, sizeof name, "Radio %s", word);
      break;
    case 1:
      std::snprintf(name, sizeof name, "%s FM", word);
      break;
    case 2:
      std::snprintf(name, sizeof name, "%s %s", city.c_str(), word);
      break;
    case 3:
      std::snprintf(name, sizeof name, "%s %s Sound", word, tagWord.c_str());
      break;
    case 4:
      std::snprintf(name, sizeof name, "%s Radio %s", city.c_str(), tagWord.c_str());
      break;
    case 5:
      std::snprintf(name, sizeof name, "%s Waves", word);
      break;
    case 6:
      std::snprintf(name, sizeof name, "Studio %s %s", word, tagWord.c_str());
      break;
    default:
      std::snprintf(name, sizeof name, "%s %s", word, second);
      break;
  }
  return name;
}

// A fraction in [0, 1) from the generator; std distributions differ between libraries.
double unit(std::mt19937& random) {
  // The generator yields 0 to 2^32 - 1, so dividing by 2^32 stays below 1. The country index in
  // generateStations relies on that to stay inside the table.
  return static_cast<double>(random()) / 4294967296.0;
}

}  // namespace

// The draws for a station do not depend on count, so with the same seed a longer list begins with
// the same stations as a shorter one. A count of zero or less gives an empty list; the max keeps a
// negative value from becoming a huge reserve.
std::vector<GeneratedStation> generateStations(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto& countries = demoCountries();
  const auto& tags = demoTags();
  std::vector<GeneratedStation> stations;
  stations.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    GeneratedStation s;
    char id[32];
    std::snprintf(id, sizeof id, "demo-%05d", i + 1);
    s.id = id;
    // Bigger markets first in the list get more stations: a square skews the choice.
    const double pick = unit(random);
    // With the 40 countries of the table, a pick of 0.5 gives 0.25 * 40 = 10, so half of the draws
    // land on the first ten entries. The first country alone gets about 16 percent, where an even
    // choice would give 2.5.
    const auto& country = countries[static_cast<std::size_t>(pick * pick * countries.size())];
    const auto& city = country.cities[random() % country.cities.size()];
    s.countryCode = country.code;
    s.city = city.name;
    // Shifts the station by up to 0.3 degrees each way, about 33 km in latitude, so that stations
    // of one city lie at different distances from a listener.
    s.latitude = city.latitude + (unit(random) - 0.5) * 0.6;
    s.longitude = city.longitude + (unit(random) - 0.5) * 0.6;

    std::set<std::string> chosen;
    const int tagCount = 1 + static_cast<int>(random() % 4);
    while (static_cast<int>(chosen.size()) < tagCount) chosen.insert(tags[random() % tags.size()]);
    s.tags.assign(chosen.begin(), chosen.end());
    // The set hands its tags over in alphabetical order. The first tag can become part of the
    // name, so without the shuffle the early letters and digits would dominate there.
    std::shuffle(s.tags.begin(), s.tags.end(), random);

    s.language.push_back(country.languages.front());
    if (country.languages.size() > 1 && random() % 3 == 0) {
      s.language.push_back(country.languages[1 + random() % (country.languages.size() - 1)]);
    }
    if (s.language.front() != "english" && random() % 20 == 0) s.language.push_back("english");

    s.name = stationName(random, s.city, s.tags.front());
    const double popularity = unit(random);
    // The cube makes high counts rare: a popularity of 0.5 gives 6250 clicks and 0.9 gives 36450.
    // The added 0 to 39 varies the counts at the low end, where the cube is close to zero.
    s.clickcount = static_cast<std::int64_t>(popularity * popularity * popularity * 50000) +
                   static_cast<std::int64_t>(random() % 40);
    const unsigned streamPick = random() % 10;
    s.stream =
        streamPick < 7 ? StreamKind::kMp3 : (streamPick < 9 ? StreamKind::kAac : StreamKind::kHls);
    // The two icons are drawn independently, so about one station in twelve has neither and
    // carries two empty strings.
    if (random() % 3 != 0) {
      s.favicon = "https://logos.demo.tavirel.invalid/" + s.id + ".png";
    }
    if (random() % 4 != 0) s.localFavicon = logoPath(static_cast<int>(random() % kLogoCount));
    // Depends on the position alone and uses no draw: stations 250, 500 and so on are disabled,
    // and a list shorter than 250 has none.
    s.disabled = (i + 1) % 250 == 0;
    stations.push_back(std::move(s));
  }
  return stations;
}

}  // namespace tavirel::devcloud
