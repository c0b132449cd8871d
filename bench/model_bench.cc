// Decoding a catalogue reply, normalising a large personal state document, and the logo-path
// check against the equivalent regular expression.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "app/model/models.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// The step of 13 shares no factor with 16, so each run of 16 characters holds every digit once;
// seed 1 starts "741e". Seeds 16 apart give the same string, and a negative seed could index
// before the table.
std::string hex64(int seed) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 64; ++i) out += kDigits[(seed * 7 + i * 13) % 16];
  return out;
}

// A reply of the size of one catalogue page.
std::string catalogueReply(int count) {
  auto list = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    // The spaces around the favicon are part of the value, so the decoder gets them untrimmed. The
    // local logo has the two-character directory and 64-digit name that the logo rule below
    // accepts: i = 12 gives "a2/", hex64(12) and ".webp".
    list.push_back({
        {"id", "station-" + std::to_string(i)},
        {"name", "Radio Station Number " + std::to_string(i)},
        {"country_code", i % 3 ? "CN" : "DE"},
        {"favicon", "  https://radio" + std::to_string(i) + ".example.org/favicon.ico  "},
        {"local_favicon", "a" + std::to_string(i % 10) + "/" + hex64(i) + ".webp"},
        {"stream_url", "https://stream" + std::to_string(i) + ".example.org/live.mp3"},
        {"language", {"chinese", "english"}},
        {"tags", {"news", "talk", "music", "pop"}},
    });
  }
  return list.dump();
}

void BM_DecodeStationReply(benchmark::State& state) {
  const auto text = catalogueReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Parsing the text is inside the timed loop, so the figure covers JSON parsing as well as the
    // conversion to stations.
    auto stations = stationsFromJson(ordered_json::parse(text));
    benchmark::DoNotOptimize(stations.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeStationReply)->Arg(500)->Unit(benchmark::kMicrosecond);

ordered_json largeState(int favorites, int alarms) {
  auto document = emptyState();
  // An ordered_json object keeps its members in a vector, so adding a top-level key could leave
  // this reference dangling. It is last used before favorites and alarms are touched.
  auto& groups = document["settings"]["favoriteGroups"];
  for (int g = 0; g < 10; ++g) {
    groups.push_back({{"id", "group-" + std::to_string(1700000000000000 + g)},
                      {"name", "Group " + std::to_string(g)},
                      {"createdAt", 1700000000 + g}});
  }
  for (int i = 0; i < favorites; ++i) {
    // A mix of valid entries and ones that need repair, as written by an older client.
    ordered_json entry = {{"stationId", "station-" + std::to_string(i)},
                          {"addedAt", 1700000000 + i}};
    // Every fourth entry has no group. The remainder runs to 11 but only groups 0 to 9 exist, so
    // entries such as 10 and 11 name a missing group.
    if (i % 4) entry["groupId"] = "group-" + std::to_string(1700000000000000 + i % 12);
    // Multiples of 5 have no play time and other multiples of 7 a negative one: entry 7 gets -1,
    // entry 8 gets 480, entry 35 none.
    if (i % 5) entry["playSeconds"] = i % 7 ? i * 60 : -1;
    document["favorites"].push_back(std::move(entry));
  }
  for (int i = 0; i < alarms; ++i) {
    ordered_json alarm = {{"id", std::to_string(1700000000000000 + i)},
                          {"stationId", "station-" + std::to_string(i)},
                          {"time", "07:30"},
                          {"enabled", true}};
    // Even-numbered alarms are left without a type.
    if (i % 2) alarm["type"] = "weekly";
    document["alarms"].push_back(std::move(alarm));
  }
  return document;
}

// Includes copying the document, which every adoption does too; the copy alone is measured
// separately so the difference is the normalisation.
void BM_NormalizeLargeState(benchmark::State& state) {
  const auto document = largeState(500, 50);
  for (auto _ : state) {
    // Normalising edits in place, so without a fresh copy every pass after the first would time an
    // already repaired document.
    auto copy = document;
    normalizeFavoriteState(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_NormalizeLargeState)->Unit(benchmark::kMicrosecond);

void BM_CopyLargeState(benchmark::State& state) {
  // The sizes must stay equal to those in BM_NormalizeLargeState, or subtracting the two times
  // means nothing.
  const auto document = largeState(500, 50);
  for (auto _ : state) {
    auto copy = document;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyLargeState)->Unit(benchmark::kMicrosecond);

// The common case: the controller normalises again before reading favourites, so the document
// is already normal and nothing is written.
void BM_NormalizeNormalState(benchmark::State& state) {
  auto document = largeState(500, 50);
  // This untimed call does the repairs, so the loop needs no copy.
  normalizeFavoriteState(document);
  for (auto _ : state) {
    normalizeFavoriteState(document);
    benchmark::DoNotOptimize(document);
  }
}
BENCHMARK(BM_NormalizeNormalState)->Unit(benchmark::kMicrosecond);

// By the regular expression below the first two match. The others fail on upper-case directory
// letters, a leading slash, a short non-hex name and a three-digit directory.
const std::string kLogoPaths[] = {
    "ab/" + hex64(1) + ".webp",  "12/Some_Logo-1.png", "AB/" + hex64(2) + ".webp",
    "/ab/" + hex64(3) + ".webp", "ab/../x.png",        "123/logo.png",
};

void BM_LogoPathMatcher(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& path : kLogoPaths) benchmark::DoNotOptimize(validStationLogoPath(path));
  }
  state.SetItemsProcessed(state.iterations() * std::size(kLogoPaths));
}
BENCHMARK(BM_LogoPathMatcher);

void BM_LogoPathStdRegex(benchmark::State& state) {
  // Being static and built ahead of the loop, the expression's compilation stays out of the
  // timing.
  static const std::regex rule(
      "^(?:[a-f0-9]{2}/[a-f0-9]{64}|[0-9]{2}/[A-Za-z0-9_-]{1,128})\\.(?:png|jpg|webp|gif)$");
  for (auto _ : state) {
    for (const auto& path : kLogoPaths) benchmark::DoNotOptimize(std::regex_match(path, rule));
  }
  state.SetItemsProcessed(state.iterations() * std::size(kLogoPaths));
}
BENCHMARK(BM_LogoPathStdRegex);

}  // namespace
}  // namespace tavirel
