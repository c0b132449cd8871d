/*
 * Turns a JSON object of years into a map of exceptional days and tells from it whether a date is
 * a workday. Parsing throws std::invalid_argument at the first bad entry, so no half-read calendar
 * gets out. Lookups ask the map first and fall back to the weekday. The map is keyed by the text
 * alarmDateKey writes, which gives parsing, lookup and output one spelling.
 */
#include "tools/devcloud/china_calendar.h"

#include <stdexcept>

namespace tavirel::devcloud {

using nlohmann::ordered_json;

extern const char* const kChinaCalendarJson;  // generated from china_calendar.json

std::optional<CalendarDate> parseDateKey(std::string_view text) {
  auto date = parseIsoCalendarDate(text);
  // Writing the date back and comparing turns away any other spelling the parser may accept, so
  // each day has a single key.
  if (!date || alarmDateKey(*date) != text) return std::nullopt;
  return date;
}

ChinaCalendar ChinaCalendar::fromJson(std::string_view text) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and fails the
  // next check.
  const ordered_json years = ordered_json::parse(text, nullptr, false);
  if (!years.is_object() || years.empty()) {
    throw std::invalid_argument("The calendar must be an object of years");
  }
  ChinaCalendar calendar;
  bool firstYear = true;
  for (const auto& [yearText, lists] : years.items()) {
    const auto year = parseDateKey(yearText + "-01-01");
    if (!year || !lists.is_object()) throw std::invalid_argument("Bad calendar year " + yearText);
    if (firstYear || *year < calendar.first_) calendar.first_ = *year;
    if (firstYear || year->year > calendar.last_.year) calendar.last_ = {year->year, 12, 31};
    firstYear = false;
    for (const auto& [kind, workday] : {std::pair("off", false), std::pair("work", true)}) {
      auto list = lists.find(kind);
      if (list == lists.end()) continue;
      if (!list->is_array()) throw std::invalid_argument("Bad calendar list " + yearText);
      for (const auto& entry : *list) {
        // A non-string entry is dumped to text for the error message: the number 20240210 fails as
        // a date key and is quoted.
        const std::string span = entry.is_string() ? entry.get<std::string>() : entry.dump();
        const auto slash = span.find('/');
        const auto from = parseDateKey(span.substr(0, slash));
        const auto to = slash == std::string::npos ? from : parseDateKey(span.substr(slash + 1));
        if (!from || !to || from->year != year->year || to->year != year->year || *to < *from) {
          throw std::invalid_argument("Bad calendar day " + span + " in " + yearText);
        }
        for (CalendarDate day = *from; day <= *to; day = addDays(day, 1)) {
          // emplace refuses an existing key, so a day in both lists, or twice in one, ends here.
          if (!calendar.exceptions_.emplace(alarmDateKey(day), workday).second) {
            throw std::invalid_argument("Calendar day listed twice: " + alarmDateKey(day));
          }
        }
      }
    }
  }
  // A missing year would pass for plain weeks while still counting as published.
  if (static_cast<std::size_t>(calendar.last_.year - calendar.first_.year + 1) != years.size()) {
    // For example, 2024 and 2026 alone span 3 years but give 2 entries.
    throw std::invalid_argument("The calendar years must follow each other");
  }
  return calendar;
}

const ChinaCalendar& ChinaCalendar::official() {
  static const ChinaCalendar calendar = fromJson(kChinaCalendarJson);
  return calendar;
}

bool ChinaCalendar::workday(CalendarDate date) const {
  auto exception = exceptions_.find(alarmDateKey(date));
  if (exception != exceptions_.end()) return exception->second;
  return isoWeekday(date) <= 5;
}

ordered_json ChinaCalendar::range(CalendarDate from, int days) const {
  ordered_json items = ordered_json::array();
  CalendarDate day = from;
  for (int i = 0; i < days; ++i, day = addDays(day, 1)) {
    ordered_json item = ordered_json::object();
    item["date"] = alarmDateKey(day);
    item["workday"] = workday(day);
    items.push_back(std::move(item));
  }
  const CalendarDate through = addDays(from, days - 1);
  ordered_json answer = ordered_json::object();
  answer["items"] = std::move(items);
  answer["through"] = alarmDateKey(through);
  answer["officialThrough"] = alarmDateKey(last_);
  // Seven days from 28 December end on 3 January, so the answer is incomplete unless the next year
  // is published too.
  answer["complete"] = first_ <= from && through <= last_;
  return answer;
}

}  // namespace tavirel::devcloud
