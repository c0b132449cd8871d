#include "app/model/alarm_rules.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/platform/async/local_time.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Day numbers count from 1970-01-01 in the proleptic Gregorian calendar (era arithmetic over
// 400-year cycles, years starting in March so the leap day comes last), so rules and scans need
// no time zone.
std::int64_t dayNumber(CalendarDate date) {
  // Months outside 1..12 carry into the year, days past the month's end into the next months.
  std::int64_t year = date.year + floorDiv(date.month - 1, 12);
  const std::int64_t month = date.month - 1 - floorDiv(date.month - 1, 12) * 12 + 1;
  if (month <= 2) --year;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yearOfEra = year - era * 400;                                     // 0..399
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;  // from 1 Mar
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra + (date.day - 1) - 719468;
}

CalendarDate dateOfDayNumber(std::int64_t number) {
  const std::int64_t shifted = number + 719468;
  const std::int64_t era = floorDiv(shifted, 146097);
  const std::int64_t dayOfEra = shifted - era * 146097;  // 0..146096
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0..399
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;  // 0 = March
  const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

int weekdayOfDayNumber(std::int64_t number) {
  // 1970-01-01 was a Thursday.
  const std::int64_t fromMonday = number + 3;
  return static_cast<int>(fromMonday - floorDiv(fromMonday, 7) * 7) + 1;
}

struct ZoneDeleter {
  void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
};
struct DateTimeDeleter {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using ZonePtr = std::unique_ptr<GTimeZone, ZoneDeleter>;
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeDeleter>;

CalendarDate fieldsOf(GDateTime* time) {
  int year = 0, month = 0, day = 0;
  g_date_time_get_ymd(time, &year, &month, &day);
  return {year, month, day};
}

CalendarDate localDateIn(GTimeZone* zone, WallTime time) {
  const std::int64_t seconds = floorSeconds(time);
  DateTimePtr utc(g_date_time_new_from_unix_utc(seconds));
  DateTimePtr local(utc ? g_date_time_to_timezone(utc.get(), zone) : nullptr);
  // GLib covers the years 1 to 9999; beyond them the UTC day is as good as any.
  return local ? fieldsOf(local.get()) : dateOfDayNumber(floorDiv(seconds, 86400));
}

// The local date-time of `day` at the clock time, as GLib resolves it in a daylight-saving gap
// or overlap; none outside GLib's years.
std::optional<WallTime> localRingTime(GTimeZone* zone, CalendarDate day, AlarmClockTime clock) {
  DateTimePtr time(
      g_date_time_new(zone, day.year, day.month, day.day, clock.hour, clock.minute, 0));
  if (!time) return std::nullopt;
  return WallTime(Duration(g_date_time_to_unix(time.get()) * 1000000));
}

// A whole number: a JSON integer or a real number without a fraction, saturated well inside
// int64 so sums of two stay exact.
constexpr std::int64_t kWholeLimit = 1'000'000'000'000'000;
std::optional<std::int64_t> wholeNumber(const ordered_json& value) {
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value.get<std::uint64_t>(), kWholeLimit));
  }
  if (value.is_number_integer()) {
    return std::clamp<std::int64_t>(value.get<std::int64_t>(), -kWholeLimit, kWholeLimit);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp<double>(number, -kWholeLimit, kWholeLimit));
  }
  return std::nullopt;
}

// A record's calendar rule read once, so a scan over a year tests each day with arithmetic.
struct CalendarRule {
  enum class Kind { kWeekdays, kChinaWorkdays, kCycle, kNever };
  Kind kind = Kind::kNever;
  std::array<bool, 8> weekdays{};  // by ISO number, [0] unused
  std::int64_t cycleStart = 0;     // day number
  std::int64_t on = 0;
  std::int64_t off = 0;

  bool selects(CalendarDate date, std::int64_t number, const WorkdaySet& workdays) const {
    switch (kind) {
      case Kind::kWeekdays:
        return weekdays[static_cast<std::size_t>(weekdayOfDayNumber(number))];
      case Kind::kChinaWorkdays:
        return workdays.contains(alarmDateKey(date));
      case Kind::kCycle: {
        const std::int64_t d = number - cycleStart;
        return d >= 0 && d % (on + off) < on;
      }
      case Kind::kNever:
        break;
    }
    return false;
  }
};

// The count of a cycle key: 1 when absent, none when present but not a whole number.
std::optional<std::int64_t> cycleCount(const ordered_json& alarm, const char* key) {
  auto it = alarm.find(key);
  if (it == alarm.end()) return 1;
  return wholeNumber(*it);
}

CalendarRule ruleOf(const ordered_json& alarm) {
  CalendarRule rule;
  if (!alarm.is_object()) return rule;
  const std::string type = alarmType(alarm);
  if (type == "chinaWorkday") {
    rule.kind = CalendarRule::Kind::kChinaWorkdays;
  } else if (type == "cycle") {
    const auto start = stringMember(alarm, "cycleStart");
    const auto startDate = start ? parseIsoCalendarDate(*start) : std::nullopt;
    const auto on = cycleCount(alarm, "workDays");
    const auto off = cycleCount(alarm, "restDays");
    if (!startDate || !on || !off || *on < 1 || *off < 1) return rule;
    rule.kind = CalendarRule::Kind::kCycle;
    rule.cycleStart = dayNumber(*startDate);
    rule.on = *on;
    rule.off = *off;
  } else {
    rule.kind = CalendarRule::Kind::kWeekdays;
    auto weekdays = alarm.find("weekdays");
    if (weekdays == alarm.end() || !weekdays->is_array()) return rule;
    for (const auto& entry : *weekdays) {
      const auto n = wholeNumber(entry);
      if (n && *n >= 1 && *n <= 7) rule.weekdays[static_cast<std::size_t>(*n)] = true;
    }
  }
  return rule;
}

// A plain decimal of digits only; none when empty, signed or out of int's range.
std::optional<int> digitsValue(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

AlarmClockTime requireClockTime(const ordered_json& alarm) {
  if (auto clock = alarmClockTime(alarm)) return *clock;
  const auto time = alarm.find("time");
  std::string shown = "missing";
  if (time != alarm.end()) {
    // ASCII escapes keep any bytes printable, and cutting safe.
    shown = time->dump(-1, ' ', true, ordered_json::error_handler_t::replace);
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  }
  throw FormatError("Alarm time " + shown + " is not a time of day (HH:MM)");
}

// Calls `keep` with each ring time after `from` in the 366-day window, in order, until it
// answers false. The rule is tested on the day number first: only selected days are converted
// to local time.
template <typename Keep>
void scanRingTimes(const ordered_json& alarm, WallTime from, const WorkdaySet& workdays,
                   Keep keep) {
  const AlarmClockTime clock = requireClockTime(alarm);
  const CalendarRule rule = ruleOf(alarm);
  if (rule.kind == CalendarRule::Kind::kNever) return;
  GTimeZone* zone = localTimeZone();
  const std::int64_t first = dayNumber(localDateIn(zone, from));
  for (std::int64_t number = first; number < first + 366; ++number) {
    const CalendarDate day = dateOfDayNumber(number);
    if (!rule.selects(day, number, workdays)) continue;
    const auto ring = localRingTime(zone, day, clock);
    if (ring && *ring > from && !keep(*ring)) return;
  }
}

struct WeekdayNames {
  const char* code;
  std::array<const char*, 7> names;
};

constexpr WeekdayNames kWeekdayNames[] = {
    {"zh", {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"}},
    {"en", {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}},
    {"de", {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"}},
    {"fr", {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"}},
    {"es", {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"}},
    {"pt",
     {"segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado",
      "domingo"}},
    {"nl", {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"}},
    {"sv", {"måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag", "söndag"}},
    {"nb", {"mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag", "søndag"}},
    {"da", {"mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag", "søndag"}},
};

}  // namespace

CalendarDate localDate(WallTime time) {
  return localDateIn(localTimeZone(), time);
}

CalendarDate addDays(CalendarDate date, int days) {
  return dateOfDayNumber(dayNumber(date) + days);
}

int isoWeekday(CalendarDate date) {
  return weekdayOfDayNumber(dayNumber(date));
}

long daysBetween(CalendarDate from, CalendarDate to) {
  return static_cast<long>(dayNumber(to) - dayNumber(from));
}

std::string alarmDateKey(CalendarDate date) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::optional<CalendarDate> parseIsoCalendarDate(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // A text without a zone reads in UTC, which has no gaps, so its fields come back as written;
  // one with a zone is moved to UTC. A plain date is read as that day's midnight, which lets
  // GLib check it (2024-02-30 fails) in every ISO form it knows (calendar, ordinal, week).
  const ZonePtr utc(g_time_zone_new_utc());
  const std::string copy(text);
  DateTimePtr parsed(g_date_time_new_from_iso8601(copy.c_str(), utc.get()));
  if (!parsed && copy.find_first_of("Tt ") == std::string::npos) {
    parsed.reset(g_date_time_new_from_iso8601((copy + "T00:00:00").c_str(), utc.get()));
  }
  if (!parsed) return std::nullopt;
  DateTimePtr inUtc(g_date_time_to_utc(parsed.get()));
  if (!inUtc) return std::nullopt;
  return fieldsOf(inUtc.get());
}

std::string alarmType(const ordered_json& alarm) {
  return stringMember(alarm, "type").value_or("weekly");
}

std::optional<AlarmClockTime> alarmClockTime(const ordered_json& alarm) {
  if (!alarm.is_object()) return std::nullopt;
  auto time = alarm.find("time");
  if (time == alarm.end() || !time->is_string()) return std::nullopt;
  const std::string_view text = time->get_ref<const std::string&>();
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(colon + 1);
  const auto hour = digitsValue(text.substr(0, colon));
  const auto minute = digitsValue(rest.substr(0, rest.find(':')));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return AlarmClockTime{*hour, *minute};
}

bool alarmRunsOnDate(const ordered_json& alarm, CalendarDate date, const WorkdaySet& workdays) {
  return ruleOf(alarm).selects(date, dayNumber(date), workdays);
}

std::vector<WallTime> alarmOccurrences(const ordered_json& alarm, WallTime from,
                                       const WorkdaySet& workdays) {
  std::vector<WallTime> out;
  scanRingTimes(alarm, from, workdays, [&](WallTime ring) {
    out.push_back(ring);
    return true;
  });
  return out;
}

std::optional<WallTime> nextAlarmOccurrence(const ordered_json& alarm, WallTime from,
                                            const WorkdaySet& workdays) {
  std::optional<WallTime> next;
  scanRingTimes(alarm, from, workdays, [&](WallTime ring) {
    next = ring;
    return false;
  });
  return next;
}

std::string formatAlarmWeekdays(const std::vector<int>& weekdays, std::string_view languageCode) {
  const std::string_view code = languageCode == "no" ? "nb" : languageCode;
  const WeekdayNames* table = &kWeekdayNames[1];  // English
  for (const auto& names : kWeekdayNames) {
    if (code == names.code) table = &names;
  }
  std::array<bool, 8> chosen{};
  for (int n : weekdays) {
    if (n >= 1 && n <= 7) chosen[static_cast<std::size_t>(n)] = true;
  }
  const char* separator = std::string_view(table->code) == "zh" ? "、" : ", ";
  std::string out;
  for (std::size_t n = 1; n <= 7; ++n) {
    if (!chosen[n]) continue;
    if (!out.empty()) out += separator;
    out += table->names[n - 1];
  }
  return out;
}

int nextAlarmFadePercent(int current, int target) {
  const long long step = std::min<long long>(static_cast<long long>(current) + 10, target);
  return static_cast<int>(std::max<long long>(current, step));
}

}  // namespace tavirel
