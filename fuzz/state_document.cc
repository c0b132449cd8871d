// The personal state document as stored or sent by another client. Input: a station id and a
// number on the first line ("s1 30"), the document after it. Normalising must either refuse
// the document untouched or leave it with the invariants of the document (and a second pass
// must change nothing); recording a play and listening time must keep theirs.
#include <glib.h>

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/model/state_document.h"
#include "app/platform/base/json_decode.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// An integer's value with unsigned ones past the int64 range held at its top, as the
// document's own reading does.
std::int64_t saturated(const ordered_json& value) {
  // A plain signed read would turn 9223372036854775808 into a negative number; here it becomes
  // INT64_MAX, so range checks see it as large.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return INT64_MAX;
  return value.get<std::int64_t>();
}

// Both bounds are inclusive. A number stored as a float, such as 30.0, fails because
// is_number_integer() accepts signed and unsigned integers alone.
bool isIntegerIn(const ordered_json& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return false;
  const std::int64_t n = saturated(value);
  return n >= low && n <= high;
}

// Called outside refusedOrDone, so a key missing from the at() lookups throws uncaught and ends
// the run just as a failed expectation does.
void checkNormalised(const ordered_json& document) {
  FUZZ_EXPECT(document.is_object());
  const ordered_json& settings = document.at("settings");
  FUZZ_EXPECT(settings.is_object());
  FUZZ_EXPECT(settings.at("favoriteGroups").is_array());
  FUZZ_EXPECT(settings.contains("alarmFadeEnabled"));
  const auto start = settings.at("alarmFadeStart");
  FUZZ_EXPECT(isIntegerIn(start, 10, 100));
  // The fade's start is the lower bound of its end: with a start of 40, an end of 40 passes and 39
  // fails.
  FUZZ_EXPECT(isIntegerIn(settings.at("alarmFadeEnd"), start.get<std::int64_t>(), 100));
  FUZZ_EXPECT(isIntegerIn(settings.at("alarmFadeSeconds"), 10, 60));

  // "default" counts as a group even when the settings do not list it, so favourites may point to
  // it.
  std::set<std::string> groups = {"default"};
  for (const auto& group : settings.at("favoriteGroups")) {
    if (group.is_object() && group.contains("id") && group["id"].is_string()) {
      groups.insert(group["id"].get<std::string>());
    }
  }
  if (const auto favorites = document.find("favorites");
      favorites != document.end() && favorites->is_array()) {
    for (const auto& favorite : *favorites) {
      // Entries that are not objects may survive normalising, so they are passed over rather than
      // reported.
      if (!favorite.is_object()) continue;
      const auto& group = favorite.at("groupId");
      FUZZ_EXPECT(group.is_string() && groups.count(group.get<std::string>()));
      FUZZ_EXPECT(isIntegerIn(favorite.at("playSeconds"), 0, INT64_MAX));
    }
  }
  if (const auto alarms = document.find("alarms"); alarms != document.end() && alarms->is_array()) {
    for (const auto& alarm : *alarms) {
      if (alarm.is_object()) FUZZ_EXPECT(alarm.contains("type") && alarm.contains("weekdays"));
    }
  }
}

// A station id stored as a number never matches, since the JSON value is compared with a string.
// contains() comes first because operator[] on a const object needs the key to be there.
bool sameStation(const ordered_json& entry, const std::string& id) {
  return entry.is_object() && entry.contains("stationId") && entry["stationId"] == id;
}

// Records the play on a copy, so the original stays at hand for comparing both a refusal and the
// new order.
void checkRecent(const ordered_json& before, const std::string& id, std::int64_t playedAt) {
  ordered_json after = before;
  if (!fuzz::refusedOrDone([&] { recordRecent(after, id, playedAt); })) {
    FUZZ_EXPECT(after == before);
    return;
  }
  const ordered_json& recent = after["recent"];
  FUZZ_EXPECT(recent.size() <= kMaxRecentStations && !recent.empty());
  // ordered_json compares objects in key order, so stationId must also be written before playedAt.
  FUZZ_EXPECT(recent[0] == (ordered_json{{"stationId", id}, {"playedAt", playedAt}}));
  // The others keep their order behind it.
  std::size_t next = 1;
  for (const auto& entry : before["recent"]) {
    // Older entries of the played station are skipped because its new one is in front, and once
    // `next` reaches the end the rest were cut by the limit. Playing b on [a, b, c] must give [b,
    // a, c].
    if (sameStation(entry, id) || next == recent.size()) continue;
    FUZZ_EXPECT(recent[next++] == entry);
  }
  FUZZ_EXPECT(next == recent.size());
}

// Builds the expected document independently, by normalising a copy and adding the time by hand,
// then compares it whole. Any side effect on another favourite or setting therefore shows up.
void checkPlayback(const ordered_json& before, const std::string& id, std::int64_t seconds) {
  ordered_json after = before;
  if (!fuzz::refusedOrDone([&] { recordFavoritePlayback(after, id, seconds); })) {
    FUZZ_EXPECT(after == before);
    return;
  }
  // Zero or negative time must leave the document exactly as it was, not even normalised.
  if (seconds <= 0) {
    FUZZ_EXPECT(after == before);
    return;
  }
  ordered_json expected = before;
  // Not wrapped in refusedOrDone: recording has succeeded by now, so a refusal here would be a
  // contradiction and ends the run.
  normalizeFavoriteState(expected);
  if (auto favorites = expected.find("favorites");
      favorites != expected.end() && favorites->is_array()) {
    for (auto& favorite : *favorites) {
      if (!favorite.is_object() || !sameStation(favorite, id)) continue;
      const std::int64_t played = saturated(favorite["playSeconds"]);
      // The test subtracts instead of adding, as the sum itself could overflow; `seconds` is
      // positive here, so the subtraction cannot. With 10 seconds left below INT64_MAX, adding 30
      // gives INT64_MAX.
      favorite["playSeconds"] = played > INT64_MAX - seconds ? INT64_MAX : played + seconds;
      // If the same station is listed twice, the first entry alone gets the time.
      break;
    }
  }
  FUZZ_EXPECT(after == expected);
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // min() turns npos into the input's length, so without a line break the whole input is
  // parameters and the document text is empty.
  const std::size_t lineEnd = std::min(text.find('\n'), text.size());
  const std::string_view parameters = text.substr(0, lineEnd);
  const std::size_t space = std::min(parameters.find(' '), parameters.size());
  const std::string stationId(parameters.substr(0, space));
  // from_chars leaves the number alone when it cannot read one or the value overflows, so "s1" and
  // "s1 abc" both give 1, while "s1 30" gives 30.
  std::int64_t number = 1;
  if (space < parameters.size()) {
    std::from_chars(parameters.data() + space + 1, parameters.data() + parameters.size(), number);
  }
  const auto decoded = decodeJson(text.substr(std::min(lineEnd + 1, text.size())));
  if (!decoded) return 0;
  // Ids come from JSON texts, so they are UTF-8.
  if (!g_utf8_validate_len(stationId.data(), stationId.size(), nullptr)) return 0;

  // Normalising works on a copy, because the decoded original is needed to prove a refusal changed
  // nothing and as the start of the two recording checks.
  ordered_json document = *decoded;
  if (fuzz::refusedOrDone([&] { normalizeFavoriteState(document); })) {
    checkNormalised(document);
    ordered_json again = document;
    normalizeFavoriteState(again);
    FUZZ_EXPECT(again == document);
    FUZZ_EXPECT(*decodeJson(document.dump()) == document);
  } else {
    FUZZ_EXPECT(document == *decoded);
  }
  // Both checks start from the document as it was decoded, so recording also meets states that
  // were never normalised or that normalising refuses.
  checkRecent(*decoded, stationId, number);
  checkPlayback(*decoded, stationId, number);
  return 0;
}
