// Alarm records and their calendar rules: weekly, China workdays, and "cycle" (N days on, M
// days off from a start date). Pure functions: the workday set comes in as an argument and
// local time through the platform's conversion.
#pragma once

#include <nlohmann/json.hpp>

#include <compare>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/async/clock.h"

namespace tavirel {

// Date keys ("YYYY-MM-DD") of the official workdays of mainland China.
using WorkdaySet = std::set<std::string, std::less<>>;

// A day of the proleptic Gregorian calendar.
struct CalendarDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  auto operator<=>(const CalendarDate&) const = default;
};

// The local calendar day of `time`.
CalendarDate localDate(WallTime time);
// The day `days` after (or before) `date`, normalised across months and years.
CalendarDate addDays(CalendarDate date, int days);
// ISO weekday, 1 = Monday … 7 = Sunday.
int isoWeekday(CalendarDate date);
// Whole days from `from` to `to` (negative when `to` is earlier).
long daysBetween(CalendarDate from, CalendarDate to);

// "YYYY-MM-DD", the year zero-padded to at least four digits.
std::string alarmDateKey(CalendarDate date);
// The calendar day of an ISO 8601 date ("2024-03-01") or date-time ("2024-03-01T07:00:00",
// "…Z", "…+08:00"). A date-time with a zone gives its UTC day, one without gives its own fields.
std::optional<CalendarDate> parseIsoCalendarDate(std::string_view text);

// The record's "type", or "weekly" when it has none. Other values are returned as written;
// the rules treat them as weekly.
std::string alarmType(const nlohmann::ordered_json& alarm);

// Hour and minute of the record's "time" ("HH:MM", read leniently: the text before the first
// ':' and the text after it up to the next ':'); none when either is not a decimal integer or
// is outside 0..23 / 0..59.
struct AlarmClockTime {
  int hour = 0;
  int minute = 0;
};
std::optional<AlarmClockTime> alarmClockTime(const nlohmann::ordered_json& alarm);

// Whether the record's calendar rule selects `date`. Ignores "enabled" and "time".
bool alarmRunsOnDate(const nlohmann::ordered_json& alarm, CalendarDate date,
                     const WorkdaySet& workdays);

// Ring times strictly after `from` within the 366 calendar days that start with the local day
// of `from`, ascending. Each is the local date-time of that day at the record's time, converted
// by the platform (a time inside a daylight-saving gap or overlap is resolved there). Ignores
// "enabled". Throws FormatError when "time" does not parse.
std::vector<WallTime> alarmOccurrences(const nlohmann::ordered_json& alarm, WallTime from,
                                       const WorkdaySet& workdays);
// The first element of alarmOccurrences, found without building the list; none when the
// window holds no ring time. Throws FormatError when "time" does not parse.
std::optional<WallTime> nextAlarmOccurrence(const nlohmann::ordered_json& alarm, WallTime from,
                                            const WorkdaySet& workdays);

// Weekday names joined for display: duplicates removed, ascending; "、" between Chinese names,
// ", " otherwise. "no" reads as "nb"; an unknown code uses English.
std::string formatAlarmWeekdays(const std::vector<int>& weekdays, std::string_view languageCode);

// The next step of the wake-up ramp: current + 10, but not above `target` (nor below current).
int nextAlarmFadePercent(int current, int target);

}  // namespace tavirel
