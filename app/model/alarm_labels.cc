/*
 * Builds the texts the alarm screens show: the schedule line, weekday chips, cycle month, clock
 * time and ramp summary. Language codes are normalised before they are compared. Chinese wording
 * is written out here, while most other wording starts as English and goes through the catalogue,
 * which hands the English back when it has no translation. Records are only read, and missing or
 * mistyped values fall back to defaults, so a damaged record still gets a label.
 */
#include "app/model/alarm_labels.h"

#include <cstdio>
#include <vector>

#include "app/l10n/l10n_catalog.h"
#include "app/model/alarm_rules.h"

namespace tavirel {

namespace {

using nlohmann::ordered_json;

// The text of a pair in the language of `code` (already normalised).
std::string pick(const std::string& code, std::string_view chinese, std::string_view english) {
  // Chinese is not among the catalogue languages, so its text has to be supplied by the caller.
  if (code == "zh") return std::string(chinese);
  return localizedText(code, english);
}

std::string padded(long long value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  return buffer;
}

// A JSON integer of the record, or `fallback` when it is missing or not an integer.
long long integerOr(const ordered_json& alarm, const char* key, long long fallback) {
  // The record must already be known to be an object; alarmScheduleLabel checks that before it
  // calls cycleLabel.
  const auto it = alarm.find(key);
  if (it == alarm.end()) return fallback;
  if (it->is_number_unsigned()) return static_cast<long long>(it->get<unsigned long long>());
  if (it->is_number_integer()) return it->get<long long>();
  return fallback;
}

std::string cycleLabel(const ordered_json& alarm, const std::string& code) {
  std::optional<CalendarDate> start;
  if (const auto it = alarm.find("cycleStart"); it != alarm.end() && it->is_string()) {
    start = parseIsoCalendarDate(it->get_ref<const std::string&>());
  }
  std::string date;
  if (!start) {
    // Used for a missing, non-text or unreadable start date alike.
    date = pick(code, "当月 1 日", "the first day of the month");
  } else if (code == "zh") {
    // Chinese dates are not padded, giving 2024年5月1日 where the other languages show 2024-05-01.
    date = std::to_string(start->year) + "年" + std::to_string(start->month) + "月" +
           std::to_string(start->day) + "日";
  } else {
    date =
        std::to_string(start->year) + "-" + padded(start->month, 2) + "-" + padded(start->day, 2);
  }
  const std::string on = std::to_string(integerOr(alarm, "workDays", 1));
  const std::string off = std::to_string(integerOr(alarm, "restDays", 1));
  // The catalogue is asked with the finished sentence, such as "From 2024-05-01: 3 on, 1 off", so
  // a translation is found through a template whose literal parts match it. Changing the English
  // wording here without changing the catalogue key loses the translation.
  return pick(code, "自 " + date + " 起，上 " + on + " 休 " + off,
              "From " + date + ": " + on + " on, " + off + " off");
}

}  // namespace

std::string alarmScheduleLabel(const ordered_json& alarm, std::string_view languageCode) {
  const std::string code = normalizedLanguageCode(languageCode);
  const std::string type = alarmType(alarm);
  if (type == "chinaWorkday") return pick(code, "中国工作日", "China workdays");
  // A type other than the two tested here falls through to the weekday label, just as the editor
  // treats unknown types as weekly.
  if (type == "cycle" && alarm.is_object()) return cycleLabel(alarm, code);
  std::vector<int> weekdays;
  if (alarm.is_object()) {
    const auto it = alarm.find("weekdays");
    if (it != alarm.end() && it->is_array()) {
      for (const auto& day : *it) {
        // The range is tested on the long long, so a huge number cannot shrink into a valid day
        // when read as an int. Order and duplicates are passed on as stored.
        if (day.is_number_integer() && day.get<long long>() >= 1 && day.get<long long>() <= 7) {
          weekdays.push_back(day.get<int>());
        }
      }
    }
  }
  return formatAlarmWeekdays(weekdays, code);
}

const std::array<std::string_view, 7>& alarmWeekdayChipLabels(std::string_view languageCode) {
  using Labels = std::array<std::string_view, 7>;
  struct Row {
    std::string_view code;
    Labels labels;
  };
  // Labels run from Monday to Sunday. The table is static because the function returns a reference
  // into it, which stays valid after the call.
  static constexpr std::array<Row, 10> kRows = {{
      {"zh", {"一", "二", "三", "四", "五", "六", "日"}},
      {"en", {"M", "T", "W", "T", "F", "S", "S"}},
      {"de", {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"}},
      {"fr", {"Lu", "Ma", "Me", "Je", "Ve", "Sa", "Di"}},
      {"es", {"Lu", "Ma", "Mi", "Ju", "Vi", "Sá", "Do"}},
      {"pt", {"Se", "Te", "Qa", "Qi", "Sx", "Sá", "Do"}},
      {"nl", {"Ma", "Di", "Wo", "Do", "Vr", "Za", "Zo"}},
      {"sv", {"Må", "Ti", "On", "To", "Fr", "Lö", "Sö"}},
      {"nb", {"Ma", "Ti", "On", "To", "Fr", "Lø", "Sø"}},
      {"da", {"Ma", "Ti", "On", "To", "Fr", "Lø", "Sø"}},
  }};
  const std::string code = normalizedLanguageCode(languageCode);
  for (const Row& row : kRows) {
    if (row.code == code) return row.labels;
  }
  // Unlisted languages get the English row, which must therefore stay second in the table.
  return kRows[1].labels;
}

std::string alarmCycleMonthLabel(int year, int month, std::string_view languageCode) {
  if (normalizedLanguageCode(languageCode) == "zh") {
    return std::to_string(year) + " 年 " + std::to_string(month) + " 月";
  }
  // Gives 2024-05 for May 2024, the same in every language but Chinese.
  return padded(year, 4) + "-" + padded(month, 2);
}

std::string alarmTimeText(int hour, int minute, const Locale& locale) {
  // Countries whose English speakers read a 12-hour clock; a bare "en" counts as one of them.
  static constexpr std::array<std::string_view, 6> kTwelveHour = {"US", "CA", "AU",
                                                                  "NZ", "PH", "IN"};
  bool twelveHour = false;
  if (normalizedLanguageCode(locale.languageCode) == "en") {
    twelveHour = !locale.countryCode;
    for (std::string_view country : kTwelveHour) {
      // Compares letter case exactly. A missing country equals none of these and was already
      // settled by the line before the loop.
      if (locale.countryCode == country) twelveHour = true;
    }
  }
  if (!twelveHour) return padded(hour, 2) + ":" + padded(minute, 2);
  // Hours 0 and 12 both show as 12: 0:05 becomes "12:05 AM", 12:05 "12:05 PM" and 13:05 "1:05 PM".
  const int shown = hour % 12 == 0 ? 12 : hour % 12;
  return std::to_string(shown) + ":" + padded(minute, 2) + (hour < 12 ? " AM" : " PM");
}

std::string alarmFadeSummary(long long start, long long end, long long seconds,
                             std::string_view languageCode) {
  const std::string code = normalizedLanguageCode(languageCode);
  // With 10, 70 and 30 this gives "10% → 70% · every 30 sec +10%". The two wordings are looked up
  // separately, and the trailing space in "every " is part of its key. The numbers are shown as
  // given, without clamping.
  return std::to_string(start) + "% → " + std::to_string(end) + "% · " +
         pick(code, "每", "every ") + std::to_string(seconds) + " " +
         pick(code, "秒 +10%", "sec +10%");
}

}  // namespace tavirel
