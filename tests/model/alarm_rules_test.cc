/*
 * Checks the rules that decide on which days an alarm rings and at what moments. Calendar
 * arithmetic and date parsing come first, then alarmRunsOnDate for one day, then alarmOccurrences,
 * which applies that rule to a window of 366 days and turns the matches into local ring times.
 * nextAlarmOccurrence must agree with the first entry of that list. Local times depend on the
 * process's time zone, so the tests that use them set a zone before they build any time. The texts
 * for weekdays and the volume ramp's steps close the file.
 */
#include "app/model/alarm_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "app/platform/async/local_time.h"
#include "app/platform/base/errors.h"
#include "tests/support/time_zone.h"

namespace tavirel {

// Failures name dates as keys.
void PrintTo(const CalendarDate& date, std::ostream* out) {
  *out << alarmDateKey(date);
}

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::ScopedTimeZone;

// Local time in the zone in force: "2024-03-01T07:30:00".
WallTime at(const char* local) {
  auto time = parseIsoDateTime(local);
  EXPECT_TRUE(time) << local;
  return time.value_or(WallTime());
}

CalendarDate date(int year, int month, int day) {
  return {year, month, day};
}

ordered_json daily(const char* time) {
  return {{"id", "1"},        {"stationId", "s"},
          {"type", "weekly"}, {"weekdays", {1, 2, 3, 4, 5, 6, 7}},
          {"time", time},     {"enabled", true}};
}

// The given fields are laid over the two defaults. There is no default cycleStart, and an alarm
// made without one does not ring at all.
ordered_json cycle(ordered_json fields) {
  ordered_json alarm = {{"type", "cycle"}, {"time", "07:30"}};
  alarm.update(fields);
  return alarm;
}

// For alarms whose rule does not consult the set, and for the case where no workdays are known.
const WorkdaySet kNoWorkdays;

// Most cases run in a zone without daylight saving, eight hours ahead of UTC.
class AlarmRulesTest : public ::testing::Test {
 protected:
  // A member, so the zone is in force before the test body runs and until the fixture is gone.
  // With the machine's own zone the expected local times and the even 24-hour spacing would not
  // hold everywhere.
  ScopedTimeZone zone_{"Asia/Shanghai"};
};

TEST(AlarmCalendarTest, DayArithmeticCrossesMonthsYearsAndLeapDays) {
  struct Case {
    CalendarDate from;
    int days;
    CalendarDate to;
  };
  // 1900 is no leap year and 2000 is one, as the Gregorian rule for centuries demands. 146097 days
  // are exactly 400 years: 400 × 365 plus 97 leap days. The row from year 1 back to year 0 shows
  // that the arithmetic does not stop at the first year.
  const Case cases[] = {
      {date(2024, 2, 28), 1, date(2024, 2, 29)},  {date(2024, 2, 28), 2, date(2024, 3, 1)},
      {date(2023, 2, 28), 1, date(2023, 3, 1)},   {date(1900, 2, 28), 1, date(1900, 3, 1)},
      {date(2000, 2, 28), 1, date(2000, 2, 29)},  {date(2024, 12, 31), 1, date(2025, 1, 1)},
      {date(2024, 3, 1), -1, date(2024, 2, 29)},  {date(2025, 1, 1), -366, date(2024, 1, 1)},
      {date(1970, 1, 1), -1, date(1969, 12, 31)}, {date(2024, 3, 5), 146097, date(2424, 3, 5)},
      {date(1, 1, 1), -1, date(0, 12, 31)},       {date(2024, 1, 31), 29, date(2024, 2, 29)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addDays(c.from, c.days), c.to) << alarmDateKey(c.from) << " + " << c.days;
    // Each row is also checked the other way round and with the sign turned, so addDays and
    // daysBetween cannot drift apart.
    EXPECT_EQ(daysBetween(c.from, c.to), c.days) << alarmDateKey(c.from);
    EXPECT_EQ(daysBetween(c.to, c.from), -c.days) << alarmDateKey(c.from);
  }
  // 30 years of 365 days are 10950, plus the seven leap days from 1972 to 1996.
  EXPECT_EQ(daysBetween(date(1970, 1, 1), date(2000, 1, 1)), 10957);
}

TEST(AlarmCalendarTest, IsoWeekdaysRunMondayOneToSundaySeven) {
  // Days before 1970 have negative day numbers, where a plain remainder would go negative as well.
  // 1969-12-29 lies three days before Thursday 1 January 1970, and 4 - 3 gives 1, a Monday.
  const std::pair<CalendarDate, int> cases[] = {
      {date(1970, 1, 1), 4},  {date(1969, 12, 29), 1}, {date(2024, 3, 1), 5},
      {date(2024, 3, 3), 7},  {date(2024, 3, 4), 1},   {date(2026, 2, 14), 6},
      {date(2000, 2, 29), 2}, {date(1, 1, 1), 1},      {date(1600, 1, 1), 6},
  };
  for (const auto& [day, weekday] : cases) EXPECT_EQ(isoWeekday(day), weekday) << alarmDateKey(day);
}

// The keys are looked up as text in a WorkdaySet, so the padding must match its entries exactly.
// Years beyond four digits are written in full, not cut.
TEST(AlarmCalendarTest, DateKeysPadYearMonthAndDay) {
  EXPECT_EQ(alarmDateKey(date(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(alarmDateKey(date(999, 1, 5)), "0999-01-05");
  EXPECT_EQ(alarmDateKey(date(12345, 12, 31)), "12345-12-31");
}

TEST(AlarmCalendarTest, IsoDatesAndDateTimesGiveTheirCalendarDay) {
  // Day 61 of 2024 is 1 March, since January and February have 31 + 29 = 60 days. With an offset
  // the day is taken in UTC: 07:00+08:00 is 23:00 on 29 February, and 23:30-01:00 is already 00:30
  // on 1 March. Text after a valid date makes the whole string invalid.
  const std::pair<const char*, std::optional<CalendarDate>> cases[] = {
      {"2024-03-01", date(2024, 3, 1)},
      {"2024-02-29", date(2024, 2, 29)},
      {"0999-01-05", date(999, 1, 5)},
      {"2024-061", date(2024, 3, 1)},  // ordinal
      {"2024-03-01T07:00:00", date(2024, 3, 1)},
      {"2024-03-01T23:59:59.999", date(2024, 3, 1)},
      // With a zone: the UTC day.
      {"2024-03-01T07:00:00+08:00", date(2024, 2, 29)},
      {"2024-02-29T23:30:00-01:00", date(2024, 3, 1)},
      {"2024-03-01T00:00:00Z", date(2024, 3, 1)},
      // Not a date.
      {"", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-03-01T25:00:00", std::nullopt},
      {"2024-03-01 junk", std::nullopt},
      {"first of March", std::nullopt},
      {"07:30", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parseIsoCalendarDate(text), expected) << text;
}

TEST(AlarmCalendarTest, TypesDefaultToWeekly) {
  EXPECT_EQ(alarmType(ordered_json::object()), "weekly");
  EXPECT_EQ(alarmType({{"type", "cycle"}}), "cycle");
  // An unknown name is handed back as it is, not replaced. Treating it like weekly is up to the
  // functions that apply the rule.
  EXPECT_EQ(alarmType({{"type", "biweekly"}}), "biweekly");
  EXPECT_EQ(alarmType({{"type", 3}}), "weekly");
}

TEST(AlarmCalendarTest, ClockTimesAreReadLenientlyButWithinTheDay) {
  // Padding is optional and seconds are ignored, but hour and minute must consist of digits only:
  // no sign, no blank, no trailing letter. The very long hour must be refused rather than wrap
  // round into a small valid number.
  const std::pair<ordered_json, std::optional<std::pair<int, int>>> cases[] = {
      {"07:30", std::pair(7, 30)},
      {"7:5", std::pair(7, 5)},
      {"00:00", std::pair(0, 0)},
      {"23:59:30", std::pair(23, 59)},
      {"007:030", std::pair(7, 30)},
      {"24:00", std::nullopt},
      {"07:60", std::nullopt},
      {"0730", std::nullopt},
      {"07:", std::nullopt},
      {":30", std::nullopt},
      {"-1:30", std::nullopt},
      {"+7:30", std::nullopt},
      {" 7:30", std::nullopt},
      {"7:3a", std::nullopt},
      {"99999999999:00", std::nullopt},
      {730, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [time, expected] : cases) {
    const auto clock = alarmClockTime({{"time", time}});
    // Whether there is a value is settled first and ends the test on a mismatch, because *expected
    // may only be read when it holds one.
    ASSERT_EQ(clock.has_value(), expected.has_value()) << time;
    if (clock) {
      EXPECT_EQ(std::pair(clock->hour, clock->minute), *expected) << time;
    }
  }
  EXPECT_FALSE(alarmClockTime(ordered_json::object()));
}

TEST(AlarmCalendarTest, CycleRingsOnItsOnDaysFromTheStartDay) {
  const auto alarm = cycle({{"cycleStart", "2024-03-01"}, {"workDays", 2}, {"restDays", 1}});
  std::string march;
  for (int day = 1; day <= 9; ++day) {
    march += alarmRunsOnDate(alarm, date(2024, 3, day), kNoWorkdays) ? '1' : '0';
  }
  // The days since the start, modulo 2 + 1, ring while the remainder is below 2: 1 March is day 0
  // and 2 March day 1, both ring; 3 March is day 2 and rests; 4 March is day 3 with remainder 0
  // and rings again.
  EXPECT_EQ(march, "110110110");
  for (int day = 1; day <= 29; ++day) {
    // Days before the start do not ring, even where the pattern carried backwards would have a
    // work day.
    EXPECT_FALSE(alarmRunsOnDate(alarm, date(2024, 2, day), kNoWorkdays)) << day;
  }
  EXPECT_FALSE(alarmRunsOnDate(alarm, date(2023, 3, 1), kNoWorkdays));
  // A year on: 2025-03-01 is day 365, 365 mod 3 = 2, a rest day; the next two ring.
  EXPECT_FALSE(alarmRunsOnDate(alarm, date(2025, 3, 1), kNoWorkdays));
  EXPECT_TRUE(alarmRunsOnDate(alarm, date(2025, 3, 2), kNoWorkdays));
}

TEST(AlarmCalendarTest, CycleReadsItsStartAndCounts) {
  struct Case {
    ordered_json fields;
    const char* days;  // 1 to 6 March 2024
  };
  // A missing count means 1, but a count that is present and null, a string, a fraction, zero or
  // negative keeps the alarm from ringing; 2.0 is accepted as 2. The start with an offset falls on
  // 29 February in UTC, so 1 March is already the second work day and 2 March the rest day. In the
  // last row, the largest unsigned 64-bit number plus one rest day would wrap to 0, yet the alarm
  // must ring daily.
  const Case cases[] = {
      {{{"cycleStart", "2024-03-01"}}, "101010"},  // one on, one off by default
      {{{"cycleStart", "2024-03-02"}, {"workDays", 1}, {"restDays", 2}}, "010010"},
      {{{"cycleStart", "2024-03-01T07:00:00"}, {"workDays", 3}}, "111011"},
      {{{"cycleStart", "2024-03-01T02:00:00+08:00"}, {"workDays", 2}}, "101101"},  // 29 Feb UTC
      {{{"cycleStart", "2024-03-01"}, {"workDays", 2.0}, {"restDays", 1}}, "110110"},
      {{{"cycleStart", "2024-03-01"}, {"workDays", 0}}, "000000"},
      {{{"cycleStart", "2024-03-01"}, {"restDays", 0}}, "000000"},
      {{{"cycleStart", "2024-03-01"}, {"workDays", -2}}, "000000"},
      {{{"cycleStart", "2024-03-01"}, {"restDays", -1}}, "000000"},
      {{{"cycleStart", "2024-03-01"}, {"workDays", 1.5}}, "000000"},
      {{{"cycleStart", "2024-03-01"}, {"workDays", "2"}}, "000000"},
      {{{"cycleStart", "2024-03-01"}, {"workDays", nullptr}}, "000000"},
      {{{"workDays", 2}}, "000000"},
      {{{"cycleStart", "2024-02-30"}}, "000000"},
      {{{"cycleStart", 20240301}}, "000000"},
      {{{"cycleStart", "2024-03-01"}, {"workDays", 18446744073709551615u}}, "111111"},
  };
  for (const auto& c : cases) {
    const auto alarm = cycle(c.fields);
    std::string days;
    for (int day = 1; day <= 6; ++day) {
      days += alarmRunsOnDate(alarm, date(2024, 3, day), kNoWorkdays) ? '1' : '0';
    }
    EXPECT_EQ(days, c.days) << c.fields.dump();
  }
}

TEST(AlarmCalendarTest, WeeklyAndUnknownTypesRingOnTheirWeekdays) {
  const CalendarDate monday = date(2024, 3, 4);
  const CalendarDate tuesday = date(2024, 3, 5);
  const CalendarDate sunday = date(2024, 3, 10);
  // Holds all three days tested below, so a weekly alarm that looked at the set by mistake would
  // ring.
  const WorkdaySet workdays = {"2024-03-04", "2024-03-05", "2024-03-10"};
  for (const auto& alarm : {
           ordered_json{{"type", "weekly"}, {"weekdays", ordered_json::array()}},
           ordered_json{{"type", "weekly"}},
           ordered_json{{"type", "weekly"}, {"weekdays", "1,2"}},
       }) {
    for (const auto& day : {monday, tuesday, sunday}) {
      EXPECT_FALSE(alarmRunsOnDate(alarm, day, workdays)) << alarm.dump();
    }
  }
  // No type is weekly, and so is an unknown one; numbers that are no weekday are ignored.
  for (const auto& alarm : {
           ordered_json{{"weekdays", {1, 7}}},
           ordered_json{{"type", "biweekly"}, {"weekdays", {"2", 1, 7.0, 2.5, 0, 8, nullptr}}},
       }) {
    // In the second alarm 1 gives the Monday and 7.0 counts as 7, a Sunday. The string "2" does
    // not make it ring on Tuesday.
    EXPECT_TRUE(alarmRunsOnDate(alarm, monday, kNoWorkdays)) << alarm.dump();
    EXPECT_FALSE(alarmRunsOnDate(alarm, tuesday, workdays)) << alarm.dump();
    EXPECT_TRUE(alarmRunsOnDate(alarm, sunday, kNoWorkdays)) << alarm.dump();
  }
}

TEST(AlarmCalendarTest, ChinaWorkdayAlarmsRingOnTheDaysOfTheSet) {
  // The alarm carries weekdays too, but they are ignored: a Saturday in the set rings, and a
  // Tuesday missing from it does not.
  const ordered_json alarm = {{"type", "chinaWorkday"}, {"weekdays", {1, 2, 3, 4, 5}}};
  const WorkdaySet workdays = {"2024-03-04", "2024-03-09"};
  EXPECT_TRUE(alarmRunsOnDate(alarm, date(2024, 3, 4), workdays));
  EXPECT_TRUE(alarmRunsOnDate(alarm, date(2024, 3, 9), workdays));  // a Saturday
  EXPECT_FALSE(alarmRunsOnDate(alarm, date(2024, 3, 5), workdays));
  EXPECT_FALSE(alarmRunsOnDate(alarm, date(2024, 3, 4), kNoWorkdays));
}

TEST_F(AlarmRulesTest, LocalDateFollowsTheZone) {
  // 16:00 UTC is midnight in Shanghai, so the day changes exactly here; one second earlier it is
  // still 1 March.
  EXPECT_EQ(localDate(WallTime(1709308800s)), date(2024, 3, 2));  // 2024-03-01T16:00Z
  EXPECT_EQ(localDate(WallTime(1709308799s)), date(2024, 3, 1));
  // Takes the place of the fixture's zone until the end of the test.
  ScopedTimeZone utc("UTC");
  EXPECT_EQ(localDate(WallTime(1709308800s)), date(2024, 3, 1));
  // One microsecond before the epoch has to round down to the day before. Rounding towards zero
  // would give 1 January 1970.
  EXPECT_EQ(localDate(WallTime(-1us)), date(1969, 12, 31));
}

TEST_F(AlarmRulesTest, OccurrencesRunDayByDayAcrossMonthAndYearEnds) {
  const auto rings = alarmOccurrences(daily("07:30"), at("2024-12-30T12:00:00"), kNoWorkdays);
  // Today's ring has passed: the remaining 365 days of the 366-day window.
  ASSERT_EQ(rings.size(), 365u);
  EXPECT_EQ(isoLocalTime(rings[0]), "2024-12-31T07:30:00.000");
  EXPECT_EQ(isoLocalTime(rings[1]), "2025-01-01T07:30:00.000");
  EXPECT_EQ(isoLocalTime(rings[32]), "2025-02-01T07:30:00.000");
  EXPECT_EQ(isoLocalTime(rings.back()), "2025-12-30T07:30:00.000");
  // Holds because the fixture's zone has no clock changes; in Berlin two neighbouring rings can
  // lie 23 or 25 hours apart.
  for (std::size_t i = 1; i < rings.size(); ++i) EXPECT_EQ(rings[i] - rings[i - 1], 24h) << i;

  // From midnight of 1 January of a leap year: every day of it.
  const auto leap = alarmOccurrences(daily("7:05"), at("2024-01-01T00:00:00"), kNoWorkdays);
  ASSERT_EQ(leap.size(), 366u);
  // Index 59 is the 60th day of the year, 31 + 29, so the leap day is neither skipped nor doubled.
  EXPECT_EQ(isoLocalTime(leap[59]), "2024-02-29T07:05:00.000");
  EXPECT_EQ(isoLocalTime(leap.back()), "2024-12-31T07:05:00.000");
}

TEST_F(AlarmRulesTest, TodaysRingCountsOnlyWhenItIsStillAhead) {
  const auto alarm = daily("07:30");
  // A ring must lie strictly after the given moment: at exactly 07:30 the next one is tomorrow's,
  // one microsecond earlier it is still today's.
  EXPECT_EQ(isoLocalTime(alarmOccurrences(alarm, at("2024-03-05T07:30:00"), kNoWorkdays).front()),
            "2024-03-06T07:30:00.000");
  EXPECT_EQ(
      isoLocalTime(alarmOccurrences(alarm, at("2024-03-05T07:30:00") - 1us, kNoWorkdays).front()),
      "2024-03-05T07:30:00.000");
}

TEST_F(AlarmRulesTest, OccurrencesFollowTheRuleAndEmptyRulesHaveNone) {
  const auto from = at("2024-03-04T08:00:00");  // a Monday, after today's ring
  const ordered_json weekdays = {{"weekdays", {1, 5}}, {"time", "07:30"}};
  const auto rings = alarmOccurrences(weekdays, from, kNoWorkdays);
  ASSERT_GE(rings.size(), 3u);
  EXPECT_EQ(isoLocalTime(rings[0]), "2024-03-08T07:30:00.000");
  EXPECT_EQ(isoLocalTime(rings[1]), "2024-03-11T07:30:00.000");
  EXPECT_EQ(isoLocalTime(rings[2]), "2024-03-15T07:30:00.000");
  // The window runs from Monday 4 March 2024 through 4 March 2025. It holds 53 Mondays, of which
  // today's has passed, and 52 Fridays: 52 + 52 = 104.
  EXPECT_EQ(rings.size(), 104u);

  const ordered_json china = {{"type", "chinaWorkday"}, {"time", "07:30"}};
  EXPECT_TRUE(alarmOccurrences(china, from, kNoWorkdays).empty());
  // Only days of the window count: yesterday's and next year's keys are not ring times.
  const WorkdaySet workdays = {"2024-03-03", "2024-03-05", "2025-03-04", "2025-03-05"};
  const auto chinaRings = alarmOccurrences(china, from, workdays);
  ASSERT_EQ(chinaRings.size(), 2u);
  EXPECT_EQ(isoLocalTime(chinaRings[0]), "2024-03-05T07:30:00.000");
  // 4 March 2025 is the last day of the window, and the key one day later is left out.
  EXPECT_EQ(isoLocalTime(chinaRings[1]), "2025-03-04T07:30:00.000");

  // A rule that selects no day is no error as long as its time can be read: the list is empty, and
  // there is no next ring.
  EXPECT_TRUE(alarmOccurrences({{"time", "07:30"}}, from, kNoWorkdays).empty());
  EXPECT_TRUE(alarmOccurrences(cycle({{"workDays", 0}}), from, kNoWorkdays).empty());
  EXPECT_EQ(nextAlarmOccurrence({{"time", "07:30"}}, from, kNoWorkdays), std::nullopt);
}

TEST_F(AlarmRulesTest, AnUnreadableTimeIsAFormatErrorNamingIt) {
  const auto from = at("2024-03-04T08:00:00");
  for (const ordered_json& time :
       {ordered_json("7.30"), ordered_json("25:00"), ordered_json(730)}) {
    ordered_json alarm = daily("07:30");
    alarm["time"] = time;
    try {
      alarmOccurrences(alarm, from, kNoWorkdays);
      ADD_FAILURE() << time.dump() << " was accepted";
    } catch (const FormatError& e) {
      // The error quotes the value as JSON, so a string appears with its quotation marks and the
      // number 730 without.
      EXPECT_NE(std::string(e.what()).find(time.dump()), std::string::npos) << e.what();
    }
    // Also when the rule would select no day at all.
    alarm["weekdays"] = ordered_json::array();
    // The time is checked even when no day matches, so a broken time is not hidden behind an empty
    // result.
    EXPECT_THROW(nextAlarmOccurrence(alarm, from, kNoWorkdays), FormatError) << time.dump();
  }
  EXPECT_THROW(alarmOccurrences({{"type", "weekly"}}, from, kNoWorkdays), FormatError);
}

TEST_F(AlarmRulesTest, NextOccurrenceIsTheFirstOfTheList) {
  const WorkdaySet workdays = {"2024-03-06", "2024-03-09", "2024-12-31"};
  // The last two cycles start late. From 31 December 2024 the window reaches 31 December 2025, so
  // the one from June 2025 is found from that moment alone. The one from 1 January 2026 misses it
  // by a day and has no ring from any of the times.
  const ordered_json alarms[] = {
      daily("07:30"),
      daily("00:00"),
      daily("23:59"),
      {{"weekdays", {6}}, {"time", "06:00"}},
      {{"weekdays", ordered_json::array()}, {"time", "06:00"}},
      {{"type", "chinaWorkday"}, {"time", "08:15"}},
      cycle({{"cycleStart", "2024-03-01"}, {"workDays", 2}, {"restDays", 5}}),
      cycle({{"cycleStart", "2025-06-01"}}),
      cycle({{"cycleStart", "2026-01-01"}}),
  };
  // Chosen around the ring times: just before one, exactly at one, after the day's last at 23:59,
  // and at midnight, where "00:00" counts as already past. The fifth is the very moment of the
  // workday alarm's ring on the last day in the set, after which that alarm has none left.
  const char* times[] = {"2024-03-05T07:29:59", "2024-03-05T07:30:00", "2024-03-05T23:59:30",
                         "2024-03-09T00:00:00", "2024-12-31T08:15:00", "2024-02-28T12:00:00"};
  for (const auto& alarm : alarms) {
    for (const char* time : times) {
      const auto list = alarmOccurrences(alarm, at(time), workdays);
      const auto next = nextAlarmOccurrence(alarm, at(time), workdays);
      EXPECT_EQ(next, list.empty() ? std::nullopt : std::optional(list.front()))
          << alarm.dump() << " from " << time;
    }
  }
}

TEST(AlarmDaylightSavingTest, ARingInTheSpringGapStillHappensThatDay) {
  ScopedTimeZone berlin("Europe/Berlin");
  // Clocks go from 02:00 to 03:00 on 31 March 2024: 02:30 does not exist that night.
  const auto rings = alarmOccurrences(daily("02:30"), at("2024-03-30T12:00:00"), kNoWorkdays);
  ASSERT_GE(rings.size(), 3u);
  // The ring moves to 03:00, the first moment after the gap. It is neither dropped nor put off to
  // the next day, and the day after is back at 02:30.
  EXPECT_EQ(isoLocalTime(rings[0]), "2024-03-31T03:00:00.000");
  EXPECT_EQ(localDate(rings[0]), date(2024, 3, 31));
  EXPECT_GT(rings[0], at("2024-03-31T01:59:59"));
  EXPECT_EQ(isoLocalTime(rings[1]), "2024-04-01T02:30:00.000");
  EXPECT_EQ(nextAlarmOccurrence(daily("02:30"), at("2024-03-30T12:00:00"), kNoWorkdays), rings[0]);
}

TEST(AlarmDaylightSavingTest, ARingInTheAutumnOverlapHappensOnce) {
  ScopedTimeZone berlin("Europe/Berlin");
  // 02:30 happens twice on 27 October 2024.
  const auto rings = alarmOccurrences(daily("02:30"), at("2024-10-26T12:00:00"), kNoWorkdays);
  ASSERT_GE(rings.size(), 3u);
  // Which of the two 02:30s is taken is left open; the date alone is checked. The following entry
  // must already belong to the 28th, so the ring does not come twice.
  EXPECT_EQ(localDate(rings[0]), date(2024, 10, 27));
  EXPECT_EQ(localDate(rings[1]), date(2024, 10, 28));
  EXPECT_EQ(isoLocalTime(rings[1]), "2024-10-28T02:30:00.000");
}

TEST(AlarmTextTest, WeekdaysAreJoinedInTheListenersLanguage) {
  struct Case {
    std::vector<int> weekdays;
    const char* language;
    const char* text;
  };
  // The days come out in week order without repeats: 7, 6, 6 gives "Saturday, Sunday". Numbers
  // outside 1 to 7 are dropped. Chinese joins the names with "、" where the others use a comma,
  // "no" is read as Bokmål, and an unknown code gets English.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, "zh", "星期一、星期二、星期三、星期四、星期五"},
      {{7, 6, 6}, "en", "Saturday, Sunday"},
      {{}, "en", ""},
      {{}, "zh", ""},
      {{3, 1}, "no", "mandag, onsdag"},
      {{6, 7}, "sv", "lördag, söndag"},
      {{3}, "es", "miércoles"},
      {{2, 5}, "pt", "terça-feira, sexta-feira"},
      {{1}, "de", "Montag"},
      {{7}, "fr", "dimanche"},
      {{4}, "nl", "donderdag"},
      {{6}, "da", "lørdag"},
      {{1, 7}, "xx", "Monday, Sunday"},
      {{0, 8, 2, -1}, "en", "Tuesday"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatAlarmWeekdays(c.weekdays, c.language), c.text) << c.language;
  }
}

TEST(AlarmTextTest, FadeStepsTenPercentUpToTheTarget) {
  std::vector<int> steps;
  // The new volume is assigned inside the call, so each step starts from the previous result. The
  // loop ends only because the volume rises until it reaches 70.
  for (int volume = 10; volume < 70;) steps.push_back(volume = nextAlarmFadePercent(volume, 70));
  EXPECT_EQ(steps, (std::vector<int>{20, 30, 40, 50, 60, 70}));
  // 65 + 10 would be 75, so the last step is cut to the target.
  EXPECT_EQ(nextAlarmFadePercent(65, 70), 70);
  EXPECT_EQ(nextAlarmFadePercent(70, 70), 70);
  EXPECT_EQ(nextAlarmFadePercent(80, 70), 80);  // never down
}

}  // namespace
}  // namespace tavirel
