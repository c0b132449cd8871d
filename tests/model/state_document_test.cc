/*
 * Pins down how the saved state document, held as ordered JSON, gets its defaults, is repaired and
 * records playback. The functions change the document they are given, so the tests compare it with
 * an expected dump or with a second parse of the same text. Ordered JSON keeps insertion order: a
 * repaired key stays in its place and an added one goes to the end of its object. Playback with
 * positive seconds normalises the document before adding to a favourite. Wrong shapes end in
 * TypeError and must leave the document as it was.
 */
#include "app/model/state_document.h"

#include <gtest/gtest.h>

#include <string>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

ordered_json parse(const char* text) {
  return ordered_json::parse(text);
}

// Takes the document by value because normalising works in place; the caller's own copy stays as
// it was.
ordered_json normalized(ordered_json document) {
  normalizeFavoriteState(document);
  return document;
}

TEST(StateDocumentTest, EmptyStateHasEveryKeyAtItsDefaultInOrder) {
  // The dump follows insertion order, so this fixes the order of the keys as well as their values.
  EXPECT_EQ(emptyState().dump(),
            R"({"favorites":[],"recent":[],"alarms":[],"settings":{"favoriteSort":"manual",)"
            R"("favoriteView":"list","favoriteGroups":[],"alarmFadeEnabled":false,)"
            R"("alarmFadeStart":10,"alarmFadeEnd":70,"alarmFadeSeconds":30}})");
  // Already normal: normalising changes nothing.
  EXPECT_EQ(normalized(emptyState()).dump(), emptyState().dump());
}

TEST(StateDocumentTest, MissingOrNullSettingsGainTheDefaultsAndNothingElseIsCreated) {
  for (const char* text :
       {R"({"recent":"left alone"})", R"({"recent":"left alone","settings":null})"}) {
    // Five settings are filled in, but favoriteSort and favoriteView are not, although emptyState
    // has both. The text in recent passes through because normalising does not check that list.
    EXPECT_EQ(normalized(parse(text)).dump(),
              R"({"recent":"left alone","settings":{"favoriteGroups":[],)"
              R"("alarmFadeEnabled":false,"alarmFadeStart":10,"alarmFadeEnd":70,)"
              R"("alarmFadeSeconds":30}})")
        << text;
  }
}

TEST(StateDocumentTest, FadeSettingsAreClampedAndNonIntegersCountAsDefaults) {
  struct Case {
    const char* settings;
    int start, end, seconds;
  };
  // The start is raised to at least 10, the end is held between the start and 100, and the seconds
  // between 10 and 60. The start must be settled first, as it is the lower bound of the end: 5 and
  // 3 become 10 and 10, and a start of 80 lifts the default end of 70 to 80. A value that is not
  // an integer, even 20.0, gives the default. The largest unsigned value must reach 100; read as a
  // signed number it would be -1 and end at 10.
  const Case cases[] = {
      {R"({"alarmFadeStart":5,"alarmFadeEnd":3,"alarmFadeSeconds":90})", 10, 10, 60},
      {R"({"alarmFadeStart":100,"alarmFadeEnd":70})", 100, 100, 30},
      {R"({"alarmFadeStart":50,"alarmFadeEnd":40,"alarmFadeSeconds":5})", 50, 50, 10},
      {R"({"alarmFadeStart":40,"alarmFadeEnd":250,"alarmFadeSeconds":45})", 40, 100, 45},
      {R"({"alarmFadeStart":12.5})", 10, 70, 30},
      {R"({"alarmFadeStart":"12"})", 10, 70, 30},
      {R"({"alarmFadeStart":20.0,"alarmFadeEnd":true,"alarmFadeSeconds":null})", 10, 70, 30},
      {R"({"alarmFadeStart":-9223372036854775808,"alarmFadeEnd":18446744073709551615})", 10, 100,
       30},
      {R"({"alarmFadeStart":80,"alarmFadeSeconds":-1})", 80, 80, 10},
  };
  for (const auto& c : cases) {
    auto document = ordered_json{{"settings", parse(c.settings)}};
    normalizeFavoriteState(document);
    const auto& settings = document["settings"];
    EXPECT_EQ(settings["alarmFadeStart"], c.start) << c.settings;
    EXPECT_EQ(settings["alarmFadeEnd"], c.end) << c.settings;
    EXPECT_EQ(settings["alarmFadeSeconds"], c.seconds) << c.settings;
    // The JSON library treats 10 and 10.0 as equal, so the comparisons above would not notice a
    // start stored as a floating-point number.
    EXPECT_TRUE(settings["alarmFadeStart"].is_number_integer());
  }
}

TEST(StateDocumentTest, OtherSettingsAreRepairedOnlyWhereTheRulesSay) {
  // Only favoriteGroups is replaced here, since it must be an array, and it keeps its position.
  // The number in favoriteView, the text in alarmFadeEnabled and the unknown key all survive.
  auto document = normalized(parse(R"({"settings":{"favoriteSort":"added","favoriteView":7,
      "favoriteGroups":{"id":"g"},"alarmFadeEnabled":"yes","extra":[1]}})"));
  EXPECT_EQ(document["settings"].dump(),
            R"({"favoriteSort":"added","favoriteView":7,"favoriteGroups":[],)"
            R"("alarmFadeEnabled":"yes","extra":[1],"alarmFadeStart":10,"alarmFadeEnd":70,)"
            R"("alarmFadeSeconds":30})");
  // A present null is a value, not an absent key.
  document = normalized(parse(R"({"settings":{"alarmFadeEnabled":null}})"));
  EXPECT_TRUE(document["settings"]["alarmFadeEnabled"].is_null());
}

TEST(StateDocumentTest, WrongShapesAreRefusedAndTheDocumentIsLeftAsItWas) {
  // Several documents pair a wrong shape with something that would otherwise be repaired, such as
  // a favourite without a groupId next to alarms that is an object. If repairs began before every
  // shape was checked, the comparison would find a half-changed document. A null root must be
  // refused explicitly, because the JSON library silently turns null into an object when a key is
  // assigned.
  const char* documents[] = {
      R"({"settings":3,"favorites":[{"stationId":"a"}]})",
      R"({"settings":[],"favorites":[]})",
      R"({"settings":"x"})",
      R"({"favorites":{"stationId":"a"}})",
      R"({"favorites":"a","alarms":[{}]})",
      R"({"alarms":{}, "favorites":[{"stationId":"a"}]})",
      R"([])",
      R"(null)",
  };
  for (const char* text : documents) {
    auto document = parse(text);
    EXPECT_THROW(normalizeFavoriteState(document), TypeError) << text;
    EXPECT_EQ(document, parse(text)) << text;
    // With positive seconds the playback function normalises first, so it refuses the same
    // documents and also leaves them alone.
    EXPECT_THROW(recordFavoritePlayback(document, "a", 5), TypeError) << text;
    EXPECT_EQ(document, parse(text)) << text;
  }
}

TEST(StateDocumentTest, FavouritesGetAKnownGroupAndNonNegativeIntegerSeconds) {
  // Only a group object whose id is text makes a group known: the numeric id 5 does not match "5",
  // and the bare text "group-2" does not count. Seconds that are not a non-negative integer become
  // 0, so 3.7 is not rounded and "12" is not converted, while the largest unsigned value is kept
  // whole. In favourite d the groupId comes last because it was added.
  auto document = normalized(parse(R"({
    "settings": {"favoriteGroups": [{"id": "group-1"}, {"id": 5}, "group-2", {"name": "x"}]},
    "favorites": [
      {"stationId": "a", "groupId": "group-1", "playSeconds": 12},
      {"stationId": "b", "groupId": "group-deleted", "playSeconds": -5},
      {"stationId": "c", "groupId": 3, "playSeconds": 3.7},
      {"stationId": "d", "playSeconds": "12"},
      {"stationId": "e", "groupId": "default", "playSeconds": null, "addedAt": 1},
      {"stationId": "f", "groupId": "group-2"},
      {"stationId": "g", "groupId": "5", "playSeconds": 18446744073709551615},
      "not an object", 7, null]})"));
  EXPECT_EQ(document["favorites"].dump(),
            R"([{"stationId":"a","groupId":"group-1","playSeconds":12},)"
            R"({"stationId":"b","groupId":"default","playSeconds":0},)"
            R"({"stationId":"c","groupId":"default","playSeconds":0},)"
            R"({"stationId":"d","playSeconds":0,"groupId":"default"},)"
            R"({"stationId":"e","groupId":"default","playSeconds":0,"addedAt":1},)"
            R"({"stationId":"f","groupId":"default","playSeconds":0},)"
            R"({"stationId":"g","groupId":"default","playSeconds":18446744073709551615},)"
            R"("not an object",7,null])");
  // Group entries that are not objects stay where they were.
  EXPECT_EQ(document["settings"]["favoriteGroups"][2], "group-2");
}

TEST(StateDocumentTest, AlarmsGainTypeAndWeekdaysWhenAbsent) {
  // A cycle alarm gains an empty weekdays list too. The null type of the third alarm counts as
  // present and is not replaced by "weekly".
  auto document = normalized(parse(R"({"alarms": [
      {"id": "1", "time": "07:30"},
      {"id": "2", "type": "cycle", "cycleStart": "2024-03-01"},
      {"id": "3", "type": null, "weekdays": [1, 2]},
      "junk"]})"));
  EXPECT_EQ(document["alarms"].dump(),
            R"([{"id":"1","time":"07:30","type":"weekly","weekdays":[]},)"
            R"({"id":"2","type":"cycle","cycleStart":"2024-03-01","weekdays":[]},)"
            R"({"id":"3","type":null,"weekdays":[1,2]},"junk"])");
  // Lists that were absent are not created; only settings is.
  EXPECT_FALSE(document.contains("favorites"));
  EXPECT_FALSE(document.contains("recent"));

  // Null lists read as empty, like missing ones, and are left as they are.
  document = normalized(parse(R"({"favorites":null,"alarms":null})"));
  EXPECT_TRUE(document["favorites"].is_null());
  EXPECT_TRUE(document["alarms"].is_null());
}

// Builds a recent list with the newest entry first. Times count down from 1000, so a, b, c and d
// get 1000, 999, 998 and 997.
ordered_json recentOf(std::initializer_list<const char*> ids) {
  auto document = emptyState();
  std::int64_t at = 1000;
  for (const char* id : ids) document["recent"].push_back({{"stationId", id}, {"playedAt", at--}});
  return document;
}

TEST(StateDocumentTest, RecentPlayMovesTheStationToTheFront) {
  auto document = recentOf({"a", "b", "c", "d"});
  // The old entry of c, at 998, is removed and a new one goes in front, while the others keep
  // their order and times.
  recordRecent(document, "c", 2000);
  EXPECT_EQ(document["recent"].dump(),
            R"([{"stationId":"c","playedAt":2000},{"stationId":"a","playedAt":1000},)"
            R"({"stationId":"b","playedAt":999},{"stationId":"d","playedAt":997}])");
  // Duplicates written by another client all go; entries that are not objects stay.
  document["recent"].push_back({{"stationId", "c"}, {"playedAt", 1}});
  document["recent"].push_back(42);
  recordRecent(document, "c", 3000);
  EXPECT_EQ(document["recent"].dump(),
            R"([{"stationId":"c","playedAt":3000},{"stationId":"a","playedAt":1000},)"
            R"({"stationId":"b","playedAt":999},{"stationId":"d","playedAt":997},42])");
}

TEST(StateDocumentTest, RecentKeepsTheFiftyNewest) {
  auto document = emptyState();
  // The 51st station pushes out the oldest, s1, which leaves s51 at the front and s2 at the back.
  for (int i = 1; i <= 51; ++i) recordRecent(document, "s" + std::to_string(i), i);
  const auto& recent = document["recent"];
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front()["stationId"], "s51");
  EXPECT_EQ(recent.back()["stationId"], "s2");
  // A station already listed must be removed before the list is cut: 49 entries plus the new one
  // make 50 and s2 stays. Cutting first would lose s2 and leave 49.
  recordRecent(document, "s30", 99);
  EXPECT_EQ(document["recent"].size(), 50u);
  EXPECT_EQ(document["recent"].back()["stationId"], "s2");
}

TEST(StateDocumentTest, RecentMustBeAnArray) {
  // A missing or null list is refused here, whereas normalising accepts missing and null lists.
  // The comparison also catches a lookup that adds a null recent key before failing, as the JSON
  // library's operator[] can do.
  for (const char* text : {R"({})", R"({"recent":null})", R"({"recent":{}})", R"("x")"}) {
    auto document = parse(text);
    EXPECT_THROW(recordRecent(document, "a", 1), TypeError) << text;
    EXPECT_EQ(document, parse(text)) << text;
  }
}

TEST(StateDocumentTest, NoPositiveSecondsChangesNothingAtAll) {
  // Neither a document that would be repaired nor one that normalising would refuse is touched.
  for (const char* text :
       {R"({"favorites":[{"stationId":"a","playSeconds":-5}]})", R"({"settings":3})"}) {
    // The check on the seconds has to come before normalising. Otherwise the first document would
    // have its -5 turned into 0, and the second would throw TypeError.
    for (std::int64_t seconds : {0, -3}) {
      auto document = parse(text);
      recordFavoritePlayback(document, "a", seconds);
      EXPECT_EQ(document.dump(), parse(text).dump()) << text << " " << seconds;
    }
  }
}

TEST(StateDocumentTest, PlaybackAccruesOnTheFirstMatchingFavouriteAfterNormalising) {
  auto document = parse(R"({"favorites":[
      {"stationId":"x","playSeconds":4},
      {"stationId":"a","playSeconds":100,"groupId":"gone"},
      {"stationId":"a","playSeconds":7},
      {"stationId":"b","playSeconds":-5}]})");
  // The first entry for a goes from 100 to 130 and its duplicate stays at 7. For b the -5 is
  // repaired to 0 before the 20 is added, which gives 20 and not 15. An unknown station adds no
  // entry.
  recordFavoritePlayback(document, "a", 30);
  recordFavoritePlayback(document, "b", 20);
  recordFavoritePlayback(document, "unknown", 20);
  EXPECT_EQ(document["favorites"].dump(),
            R"([{"stationId":"x","playSeconds":4,"groupId":"default"},)"
            R"({"stationId":"a","playSeconds":130,"groupId":"default"},)"
            R"({"stationId":"a","playSeconds":7,"groupId":"default"},)"
            R"({"stationId":"b","playSeconds":20,"groupId":"default"}])");
  // The document had no settings, so this value can only come from the normalising step inside
  // recordFavoritePlayback.
  EXPECT_EQ(document["settings"]["alarmFadeEnd"], 70);

  // Without favourites only the normalisation happens.
  auto bare = parse(R"({"recent":[]})");
  recordFavoritePlayback(bare, "a", 5);
  EXPECT_EQ(bare, normalized(parse(R"({"recent":[]})")));
}

}  // namespace
}  // namespace tavirel
