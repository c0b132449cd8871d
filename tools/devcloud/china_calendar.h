// The official workday calendar of mainland China as the demo cloud serves it: per year, the
// holidays that would otherwise be workdays and the weekend days worked in their place. Days
// outside the published years are plain Monday to Friday.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/alarm_rules.h"

namespace tavirel::devcloud {

// A date key exactly as alarmDateKey writes it ("2026-02-14"); none for any other text.
std::optional<CalendarDate> parseDateKey(std::string_view text);

class ChinaCalendar {
 public:
  // Reads {"2024": {"off": [days], "work": [days]}, …}, a day being a date key or an inclusive
  // range "2024-02-10/2024-02-17". Fails with std::invalid_argument on anything else, on a day
  // outside its year, and on a day listed both ways.
  static ChinaCalendar fromJson(std::string_view text);

  // The calendar compiled into the server (china_calendar.json).
  static const ChinaCalendar& official();

  bool workday(CalendarDate date) const;
  // The published years: 1 January of the first to 31 December of the last.
  CalendarDate officialFrom() const { return first_; }
  CalendarDate officialThrough() const { return last_; }

  // {"items": [{"date", "workday"}…], "through", "officialThrough", "complete"} for `days` days
  // from `from`; complete when all of them lie within the published years.
  nlohmann::ordered_json range(CalendarDate from, int days) const;

 private:
  std::map<std::string, bool, std::less<>> exceptions_;  // date key → workday
  CalendarDate first_;
  CalendarDate last_;
};

}  // namespace tavirel::devcloud
