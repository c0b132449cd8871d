/*
 * Checks how a station record is decoded from JSON, written back, compared, and turned into a logo
 * address and a flag. The tests start from one valid record, change a few keys and decode it
 * again. Required keys of a wrong type end in TypeError, while odd values for the two logo texts
 * decode to empty text. The logo path rule is checked both by a table and against a regular
 * expression, and logoUrl gives empty text for paths that break it.
 */
#include "app/model/station.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// Sixty-four lower-case hex digits, the exact name length that a logo path with a hex prefix such
// as "ab/" needs.
const std::string kHex64(64, 'a');

ordered_json stationJson() {
  auto json = ordered_json::parse(R"({
    "id": "s1", "name": "Radio One", "country_code": "CN",
    "favicon": "https://example.org/logo.png", "local_favicon": "",
    "stream_url": "https://example.org/live", "language": ["chinese", "english"],
    "tags": ["news"]})");
  // Filled in after parsing because the raw literal cannot take in kHex64. The path meets the logo
  // rule, so the unchanged record has a logo URL.
  json["local_favicon"] = "ab/" + kHex64 + ".webp";
  return json;
}

TEST(StationTest, ReadsEveryFieldAndWritesTheEightKeysInOrder) {
  const auto station = Station::fromJson(stationJson());
  EXPECT_EQ(station.id(), "s1");
  EXPECT_EQ(station.name(), "Radio One");
  EXPECT_EQ(station.countryCode(), "CN");
  EXPECT_EQ(station.streamUrl(), "https://example.org/live");
  EXPECT_EQ(station.language(), (std::vector<std::string>{"chinese", "english"}));
  EXPECT_EQ(station.tags(), std::vector<std::string>{"news"});

  const auto json = station.toJson();
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this list shows the order in which toJson wrote
  // the keys.
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "country_code", "favicon",
                                            "local_favicon", "stream_url", "language", "tags"}));
  // Written and read back, every value survives, not just the id that equality looks at.
  EXPECT_EQ(Station::fromJson(json).toJson(), json);
  // ordered_json objects also compare by key order. This holds because assigning local_favicon in
  // stationJson replaces the value in place and does not move the key to the end.
  EXPECT_EQ(json, stationJson());
}

TEST(StationTest, OptionalLogoTextsAreTrimmedOrEmpty) {
  const std::vector<std::pair<ordered_json, std::string>> cases = {
      {"  https://example.org/a.png \t\n", "https://example.org/a.png"},
      {"\xC2\xA0\xE3\x80\x80x\xEF\xBB\xBF", "x"},  // no-break, ideographic space and BOM
      {"   ", ""},
      {nullptr, ""},
      {42, ""},
      {ordered_json::array({"x"}), ""},
  };
  // Each value goes into both logo keys. A number, null or list counts as no logo and does not
  // fail the decoding, unlike the required keys below.
  for (const auto& [value, expected] : cases) {
    auto json = stationJson();
    json["favicon"] = value;
    json["local_favicon"] = value;
    const auto station = Station::fromJson(json);
    EXPECT_EQ(station.favicon(), expected) << value.dump();
    EXPECT_EQ(station.localFavicon(), expected) << value.dump();
  }
  auto json = stationJson();
  json.erase("favicon");
  json.erase("local_favicon");
  const auto station = Station::fromJson(json);
  EXPECT_EQ(station.favicon(), "");
  EXPECT_EQ(station.localFavicon(), "");
  // A logo that was missing on input is written as empty text, so the key is still there on
  // output.
  EXPECT_EQ(station.toJson()["favicon"], "");
}

TEST(StationTest, RequiredKeysMissingOrOfAnotherTypeAreRejected) {
  // A lone text is not taken as a list of one, and a list with a single wrong element, such as
  // ["a", 3], is refused as a whole.
  std::vector<std::pair<std::string, ordered_json>> wrong = {
      {"id", 7},           {"name", nullptr},       {"country_code", ordered_json::array()},
      {"stream_url", 1.5}, {"language", "chinese"}, {"tags", ordered_json::array({"a", 3})},
      {"tags", 3},         {"language", nullptr},
  };
  for (const auto& [key, value] : wrong) {
    auto json = stationJson();
    json[key] = value;
    EXPECT_THROW(Station::fromJson(json), TypeError) << key << " = " << value.dump();
    json.erase(key);
    EXPECT_THROW(Station::fromJson(json), TypeError) << key << " missing";
  }
  // The top-level value must be an object; nullptr becomes a JSON null here.
  EXPECT_THROW(Station::fromJson(ordered_json::array()), TypeError);
  EXPECT_THROW(Station::fromJson(nullptr), TypeError);
}

TEST(StationTest, ListDecodingIsAllOrNothing) {
  auto list = ordered_json::array({stationJson(), stationJson()});
  list[1]["id"] = "s2";
  const auto stations = stationsFromJson(list);
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_EQ(stations[1].id(), "s2");

  // One bad record out of two fails the entire call, so no shortened list comes back.
  list[1].erase("stream_url");
  EXPECT_THROW(stationsFromJson(list), TypeError);
  EXPECT_THROW(stationsFromJson(stationJson()), TypeError);
  EXPECT_TRUE(stationsFromJson(ordered_json::array()).empty());
}

TEST(StationTest, EqualityIsByIdOnly) {
  const auto a = Station::fromJson(stationJson());
  auto json = stationJson();
  json["name"] = "Renamed";
  json["stream_url"] = "https://elsewhere/";
  EXPECT_EQ(a, Station::fromJson(json));
  // The name and stream still differ from a, as they did in the equal case above, so the id alone
  // turns the result.
  json["id"] = "s2";
  EXPECT_NE(a, Station::fromJson(json));
}

TEST(StationTest, LogoPathRule) {
  const std::string name128(128, 'n');
  // Two forms pass: two lower-case hex digits with a name of 64 lower-case hex digits, or two
  // decimal digits with a name of 1 to 128 letters, digits, "_" or "-". The extension is one of
  // four, in lower case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ab/" + kHex64 + ".webp", true},
      {"0f/" + kHex64 + ".png", true},
      {"12/Some_Logo-1.png", true},
      {"12/x.jpg", true},
      {"99/" + name128 + ".gif", true},
      {"12/" + kHex64 + ".webp", true},  // digits prefix, 64-character name
      {"AB/" + kHex64 + ".webp", false},
      {"ab/" + std::string(64, 'A') + ".webp", false},
      {"ab/" + kHex64 + ".jpeg", false},
      {"ab/" + kHex64 + ".PNG", false},
      {"/ab/" + kHex64 + ".webp", false},
      {"ab/../" + kHex64 + ".webp", false},
      {"../ab/" + kHex64 + ".webp", false},
      {"ab/" + std::string(63, 'a') + ".webp", false},
      {"ab/" + std::string(65, 'a') + ".webp", false},
      {"ab/logo.png", false},  // hex prefix needs the 64-digit digest
      {"123/logo.png", false},
      {"1/logo.png", false},
      {"99/" + name128 + "n.gif", false},
      {"12/.png", false},
      {"12/a b.png", false},
      {"12/a.b.png", false},
      {"12/a.png.png", false},
      {"12/a.png\n", false},
      {"12/a.png ", false},
      {"12/a.", false},
      {"12/a", false},
      {"12/a/b.png", false},
      {"", false},
  };
  for (const auto& [path, valid] : cases) {
    EXPECT_EQ(validStationLogoPath(path), valid) << path;
  }
}

// The matcher must accept exactly what the rule's regular expression accepts; random texts over
// the characters that matter probe the boundaries the table above may miss.
TEST(StationTest, LogoPathMatcherAgreesWithTheRegularExpression) {
  // regex_match needs the whole text to match, so a trailing newline or space fails here as it
  // does in the table.
  const std::regex rule(
      "^(?:[a-f0-9]{2}/[a-f0-9]{64}|[0-9]{2}/[A-Za-z0-9_-]{1,128})\\.(?:png|jpg|webp|gif)$");
  // Twelve characters; the literal pick(12) below indexes this text and has to change with its
  // length.
  const std::string alphabet = "0a9fAZg_-./ ";
  const std::vector<std::string> exts = {".png", ".jpg", ".webp", ".gif", ".jpeg", ".pn", ""};
  // The fixed seed repeats the same texts on each run with the same standard library, so a
  // mismatch can be reproduced.
  std::mt19937 random(12345);
  // Gives 0 to n - 1. n must not be zero, as n - 1 would wrap round to the largest size_t.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    for (size_t k = 0, n = pick(4); k < n; ++k) path += alphabet[pick(alphabet.size())];
    // Half of the texts get a prefix that is nearly right: "01/" suits both forms, "a1/" only the
    // hex form and "A1/" neither.
    if (pick(2)) path = std::string(1, "0a9fA"[pick(5)]) + "1/";
    // The lengths sit on both sides of the limits 64 and 128, with 0 for the empty name.
    const size_t stem = std::vector<size_t>{0, 1, 5, 63, 64, 65, 128, 129}[pick(8)];
    // Mostly hex digits, so that some long names stay pure hex: a character is one with a chance
    // of 0.9 + 0.1 * 4/12, about 0.93, which leaves roughly one 64-character name in eighty.
    for (size_t k = 0; k < stem; ++k) path += pick(10) ? "0a9f"[pick(4)] : alphabet[pick(12)];
    path += exts[pick(exts.size())];
    ASSERT_EQ(validStationLogoPath(path), std::regex_match(path, rule)) << path;
  }
}

TEST(StationTest, LogoUrlIsUnderStationLogosOfTheOrigin) {
  auto json = stationJson();
  EXPECT_EQ(Station::fromJson(json).logoUrl("https://cloud.example"),
            "https://cloud.example/station-logos/ab/" + kHex64 + ".webp");
  for (const char* path : {"/ab/x.png", "ab/../x.png", "", "https://example.org/x.png"}) {
    json["local_favicon"] = path;
    EXPECT_EQ(Station::fromJson(json).logoUrl("https://cloud.example"), "") << path;
  }
  // The swapped-in path decides the address; the original record is unchanged.
  const auto original = Station::fromJson(json);
  // json still holds the last path of the loop, a full web address, so original has no logo URL
  // and only this copy gets one.
  const auto cached = original.withLocalFavicon("07/cached.png");
  EXPECT_EQ(cached.logoUrl("http://127.0.0.1:8080"),
            "http://127.0.0.1:8080/station-logos/07/cached.png");
  EXPECT_EQ(original.logoUrl("http://127.0.0.1:8080"), "");
  EXPECT_EQ(cached.name(), original.name());
}

TEST(StationTest, FlagForTwoUpperCaseLettersElseGlobe) {
  // Each letter maps to a regional indicator symbol, and two of them show as a flag. The "Ä" in
  // "ÄB" takes two bytes in UTF-8, so that code is three bytes long.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CN", "🇨🇳"}, {"DE", "🇩🇪"}, {"AZ", "🇦🇿"}, {"cn", "🌐"}, {"Cn", "🌐"},
      {"CHN", "🌐"}, {"", "🌐"},    {"C1", "🌐"},  {"C", "🌐"},  {"ÄB", "🌐"},
  };
  for (const auto& [code, flag] : cases) {
    auto json = stationJson();
    json["country_code"] = code;
    EXPECT_EQ(Station::fromJson(json).flag(), flag) << code;
  }
}

}  // namespace
}  // namespace tavirel
