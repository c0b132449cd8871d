// Changes the alarm screens make to the personal state document: the working values of the
// alarm editor and the record it saves, deleting and switching alarms, and the wake-up ramp
// settings. Records come from the cloud, so any key may be missing or of the wrong type.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

#include "app/model/alarm_rules.h"

namespace tavirel {

// The values the alarm editor works on while it is open.
struct AlarmDraft {
  std::string stationId;
  int hour = 7;
  int minute = 30;
  std::string type = "weekly";  // "weekly", "chinaWorkday" or "cycle"
  std::set<int> weekdays = {1, 2, 3, 4, 5};
  int workDays = 1;  // 1..10
  int restDays = 1;  // 1..10
  int cycleYear = 1970;
  int cycleMonth = 1;
  int cycleDay = 1;  // 1..daysInCycleMonth()

  int daysInCycleMonth() const;
  bool operator==(const AlarmDraft&) const = default;
};

int daysInMonth(int year, int month);

// The working values for a new alarm (no `existing`) or for editing `existing`; the cycle month
// is that of `today` unless the record has a readable "cycleStart". The station is left to the
// caller, who knows the choices.
AlarmDraft alarmDraft(const std::optional<nlohmann::ordered_json>& existing, CalendarDate today);

// The record Save writes: a copy of `existing` (its keys in their order) or a new record with
// `newId`, its rule keys set from `draft` and the cycle keys last.
nlohmann::ordered_json alarmRecord(const AlarmDraft& draft,
                                   const std::optional<nlohmann::ordered_json>& existing,
                                   const std::string& newId);

// The record's "id", or null when it has none (such records match one another).
nlohmann::ordered_json alarmId(const nlohmann::ordered_json& alarm);

// Appends `record` to "alarms" or, with `replace`, puts it in place of the first alarm with its
// id; throws StateError when that alarm is gone. Throws TypeError when "alarms" is not a list.
// Nothing changes on a failure.
void storeAlarm(nlohmann::ordered_json& document, nlohmann::ordered_json record, bool replace);
// Removes every alarm with this id.
void removeAlarm(nlohmann::ordered_json& document, const nlohmann::ordered_json& id);
// Sets "enabled" on the first alarm with this id; throws StateError when there is none.
void setAlarmEnabled(nlohmann::ordered_json& document, const nlohmann::ordered_json& id,
                     bool enabled);

// The wake-up ramp of the personal settings.
struct AlarmFadeSettings {
  bool enabled = false;
  long long start = 10;
  long long end = 70;
  long long seconds = 30;
  bool operator==(const AlarmFadeSettings&) const = default;
};
// As stored; the defaults stand in for missing settings and values of the wrong type.
AlarmFadeSettings storedAlarmFade(const nlohmann::ordered_json& document);
// Within the ramp's bounds: start 10..100, end start..100, seconds 10..60.
AlarmFadeSettings clampedAlarmFade(AlarmFadeSettings settings);
// Set "alarmFadeStart", "alarmFadeEnd" and "alarmFadeSeconds" (nothing else), or
// "alarmFadeEnabled". Throw TypeError when "settings" is neither an object nor missing.
void setAlarmFade(nlohmann::ordered_json& document, long long start, long long end,
                  long long seconds);
void setAlarmFadeEnabled(nlohmann::ordered_json& document, bool enabled);

}  // namespace tavirel
