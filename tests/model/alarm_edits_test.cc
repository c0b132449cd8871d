/*
 * Checks the steps from a stored alarm to an edited one and back: alarmDraft reads a JSON record
 * into a draft, alarmRecord writes the draft out, and further functions put the record into the
 * document's alarm list or change it there. The same document also holds the volume ramp settings,
 * which are read as stored and clamped separately. Calls that fail must leave the document as it
 * was. Records are compared as dumped text where the order of keys matters.
 */
#include "app/model/alarm_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "app/l10n/l10n.h"
#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// A fixed day instead of the real one. It is not the first of the month, so a cycle start that
// wrongly took over today's day would show as 14 instead of 1.
constexpr CalendarDate kToday{2027, 2, 14};

AlarmDraft draftOf(const char* alarm) {
  return alarmDraft(ordered_json::parse(alarm), kToday);
}

TEST(AlarmEditsTest, DraftStartsFromTheRecordOrTheDefaults) {
  AlarmDraft fresh;
  // A new alarm takes its cycle year and month from today; the other fields are AlarmDraft's own
  // defaults.
  fresh.cycleYear = 2027;
  fresh.cycleMonth = 2;
  EXPECT_EQ(alarmDraft(std::nullopt, kToday), fresh);

  const AlarmDraft cycle =
      draftOf(R"({"type":"cycle","time":"06:05","weekdays":[2,9,"3"],"cycleStart":"2024-02-29",)"
              R"("workDays":40,"restDays":0})");
  EXPECT_EQ(cycle.type, "cycle");
  EXPECT_EQ(cycle.hour, 6);
  EXPECT_EQ(cycle.minute, 5);
  // 9 is no weekday and "3" is a string, so 2 alone is left.
  EXPECT_EQ(cycle.weekdays, std::set<int>({2}));
  // The counts are brought into range rather than rejected: 40 work days become 10, and 0 rest
  // days become 1.
  EXPECT_EQ(cycle.workDays, 10);
  EXPECT_EQ(cycle.restDays, 1);
  EXPECT_EQ(cycle.cycleYear, 2024);
  EXPECT_EQ(cycle.cycleMonth, 2);
  EXPECT_EQ(cycle.cycleDay, 29);

  // Without a readable start the cycle begins on the first of the current month; mistyped
  // values are as good as missing, and unknown types are edited as weekly.
  const AlarmDraft loose =
      draftOf(R"({"type":"sometimes","time":"25:00","weekdays":"1","cycleStart":20240301,)"
              R"("workDays":"3"})");
  EXPECT_EQ(loose.type, "weekly");
  EXPECT_EQ(loose.hour, 7);
  EXPECT_EQ(loose.minute, 30);
  EXPECT_TRUE(loose.weekdays.empty());
  EXPECT_EQ(loose.workDays, 1);
  EXPECT_EQ(loose.cycleYear, 2027);
  EXPECT_EQ(loose.cycleMonth, 2);
  EXPECT_EQ(loose.cycleDay, 1);
}

TEST(AlarmEditsTest, SavedRecordsHaveTheirKeysInOrderAndTheCycleKeysLast) {
  AlarmDraft draft;
  draft.stationId = "s1";
  draft.weekdays = {5, 1, 3};
  // Compared as text because ordered_json keeps its keys in the order of insertion, so the dump
  // shows a wrong order too. The weekdays come out sorted, although they were given as 5, 1, 3.
  EXPECT_EQ(alarmRecord(draft, std::nullopt, "1798761600000000").dump(),
            R"({"id":"1798761600000000","stationId":"s1","type":"weekly","weekdays":[1,3,5],)"
            R"("time":"07:30","enabled":true})");

  draft.type = "cycle";
  draft.hour = 5;
  draft.minute = 0;
  draft.cycleYear = 2027;
  draft.cycleMonth = 3;
  draft.cycleDay = 9;
  draft.workDays = 4;
  draft.restDays = 2;
  // The draft still holds weekdays 1, 3 and 5 from before, but a cycle record is written with an
  // empty list.
  EXPECT_EQ(alarmRecord(draft, std::nullopt, "7").dump(),
            R"({"id":"7","stationId":"s1","type":"cycle","weekdays":[],"time":"05:00",)"
            R"("enabled":true,"cycleStart":"2027-03-09","workDays":4,"restDays":2})");

  // An edit keeps the record's own keys where they were, "enabled" included, and moves the
  // cycle keys to the end.
  const ordered_json existing = ordered_json::parse(
      R"({"label":"gym","cycleStart":"2020-01-01","id":"a","workDays":1,"enabled":false,)"
      R"("stationId":"old","note":{"x":1}})");
  // The id passed in is for new records; an edited one keeps its own "a".
  EXPECT_EQ(alarmRecord(draft, existing, "unused").dump(),
            R"({"label":"gym","id":"a","enabled":false,"stationId":"s1","note":{"x":1},)"
            R"("type":"cycle","weekdays":[],"time":"05:00","cycleStart":"2027-03-09",)"
            R"("workDays":4,"restDays":2})");
  draft.type = "chinaWorkday";
  // Leaving the cycle type removes the old cycleStart and workDays, so no stale cycle keys stay in
  // the record.
  EXPECT_EQ(alarmRecord(draft, existing, "unused").dump(),
            R"({"label":"gym","id":"a","enabled":false,"stationId":"s1","note":{"x":1},)"
            R"("type":"chinaWorkday","weekdays":[],"time":"05:00"})");
}

TEST(AlarmEditsTest, DocumentChangesFindAlarmsByIdAndFailWithoutChangingAnything) {
  // The error text checked below follows the language override. This test has no fixture to
  // restore it, hence the reset on its last line.
  setLanguageOverride("en");
  // The list mixes in a bare number, a second alarm with the id "a" and a record without an id, so
  // that lookups have to cope with all three.
  const ordered_json start = ordered_json::parse(
      R"({"alarms":[{"id":"a","enabled":true},7,{"id":"b"},{"id":"a","enabled":true},{}],)"
      R"("settings":{"keep":1}})");

  ordered_json document = start;
  setAlarmEnabled(document, "a", false);
  EXPECT_EQ(document["alarms"][0]["enabled"], false);
  // Enabling stops at the first match. removeAlarm below, in contrast, takes out both alarms with
  // this id.
  EXPECT_EQ(document["alarms"][3]["enabled"], true);
  // The stored record replaces the old one whole and at the same position; nothing is merged.
  storeAlarm(document, {{"id", "b"}, {"time", "08:00"}}, true);
  EXPECT_EQ(document["alarms"][2].dump(), R"({"id":"b","time":"08:00"})");
  removeAlarm(document, "a");
  EXPECT_EQ(document["alarms"].dump(), R"([7,{"id":"b","time":"08:00"},{}])");
  // A record without an id is found by having none.
  setAlarmEnabled(document, nullptr, true);
  EXPECT_EQ(document["alarms"][2].dump(), R"({"enabled":true})");

  // No matching alarm, a null list and no list at all are treated alike: as an alarm that is not
  // there.
  for (const char* text : {R"({"alarms":[{"id":"a"}]})", R"({"alarms":null})", R"({})"}) {
    ordered_json gone = ordered_json::parse(text);
    const ordered_json before = gone;
    try {
      setAlarmEnabled(gone, "x", true);
      ADD_FAILURE() << text;
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), "The alarm was deleted. Refresh the list.");
    }
    EXPECT_THROW(storeAlarm(gone, {{"id", "x"}}, true), StateError) << text;
    EXPECT_EQ(gone, before) << text;
    // With false as the last argument a missing alarm is no error: the record is appended, and the
    // list is created where there was none.
    storeAlarm(gone, {{"id", "x"}}, false);
    EXPECT_EQ(gone["alarms"].back(), ordered_json({{"id", "x"}})) << text;
  }
  // A list or settings of the wrong kind is a TypeError and is not overwritten. The three calls
  // share one document, so the comparison at the end covers them all.
  ordered_json broken = ordered_json::parse(R"({"alarms":{"id":"a"},"settings":[1]})");
  const ordered_json before = broken;
  EXPECT_THROW(storeAlarm(broken, {{"id", "x"}}, false), TypeError);
  EXPECT_THROW(removeAlarm(broken, "a"), TypeError);
  EXPECT_THROW(setAlarmFadeEnabled(broken, true), TypeError);
  EXPECT_EQ(broken, before);
  setLanguageOverride("system");
}

TEST(AlarmEditsTest, RampSettingsReadAsStoredClampForTheDialogAndWriteOnlyTheirKeys) {
  EXPECT_EQ(storedAlarmFade(ordered_json::parse("{}")), AlarmFadeSettings{});
  // Mistyped values fall back to the defaults: 1 is not a boolean and "50" is not a number.
  // Numbers out of range, 5 and 99, are kept here.
  EXPECT_EQ(storedAlarmFade(ordered_json::parse(
                R"({"settings":{"alarmFadeEnabled":1,"alarmFadeStart":"50","alarmFadeEnd":5,)"
                R"("alarmFadeSeconds":99}})")),
            (AlarmFadeSettings{false, 10, 5, 99}));
  // The start is clamped first, 120 to 100, and the end is then raised to at least the start, 5 to
  // 100. Seconds stay within 10 to 60.
  EXPECT_EQ(clampedAlarmFade({true, 120, 5, 99}), (AlarmFadeSettings{true, 100, 100, 60}));
  EXPECT_EQ(clampedAlarmFade({true, 40, 5, 3}), (AlarmFadeSettings{true, 40, 40, 10}));

  ordered_json document = ordered_json::parse(R"({"settings":{"alarmFadeEnabled":true,"x":1}})");
  setAlarmFade(document, 20, 90, 15);
  EXPECT_EQ(document.dump(), R"({"settings":{"alarmFadeEnabled":true,"x":1,"alarmFadeStart":20,)"
                             R"("alarmFadeEnd":90,"alarmFadeSeconds":15}})");
  ordered_json bare = ordered_json::object();
  setAlarmFadeEnabled(bare, true);
  EXPECT_EQ(bare.dump(), R"({"settings":{"alarmFadeEnabled":true}})");
}

}  // namespace
}  // namespace tavirel
