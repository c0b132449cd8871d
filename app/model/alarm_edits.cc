/*
 * Translates between alarm records in the personal state document and the plain values the alarm
 * screens edit. An edit runs from alarmDraft, which reads a record into bounded values, through
 * alarmRecord, which writes them back over a copy, to storeAlarm, which puts the result into the
 * document. Deleting and switching find alarms by id through the same helpers. The ramp settings
 * live in the same document under "settings", and their bounds are applied only by
 * clampedAlarmFade, not when they are read or stored.
 */
#include "app/model/alarm_edits.h"

#include <algorithm>
#include <cstdio>

#include "app/l10n/l10n.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

namespace {

using nlohmann::ordered_json;

// Gives none for a missing key and for anything but a JSON integer, so 5.0 and "5" both count as
// missing.
std::optional<long long> integerOf(const ordered_json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Must be asked first, because is_number_integer is also true for unsigned values. The cap at
  // 2^62 keeps a huge value positive when it becomes a long long, so later clamping takes it to
  // the upper bound and not the lower one.
  if (it->is_number_unsigned()) {
    return static_cast<long long>(
        std::min<unsigned long long>(it->get<unsigned long long>(), 1ULL << 62));
  }
  if (it->is_number_integer()) return it->get<long long>();
  return std::nullopt;
}

int clampedInt(std::optional<long long> value, int fallback, int low, int high) {
  return static_cast<int>(std::clamp<long long>(value.value_or(fallback), low, high));
}

// The width is a minimum, not a limit: 7 at width 2 gives "07", and 123 stays "123". Any int fits
// the buffer.
std::string padded(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// The document's "alarms": null when it is missing (made a list first with `create`), TypeError
// when it is something else.
ordered_json* alarmList(ordered_json& document, bool create) {
  if (!document.is_object()) throw TypeError("Personal state must be a JSON object");
  auto it = document.find("alarms");
  // A null "alarms" is treated like a missing one, and is replaced by an empty list when creating.
  if (it == document.end() || it->is_null()) {
    if (!create) return nullptr;
    document["alarms"] = ordered_json::array();
    return &document["alarms"];
  }
  if (!it->is_array()) throw TypeError("\"alarms\" must be a list");
  return &*it;
}

// The first alarm with this id, or null.
ordered_json* findAlarm(ordered_json& document, const ordered_json& id) {
  ordered_json* alarms = alarmList(document, false);
  if (!alarms) return nullptr;
  for (auto& alarm : *alarms) {
    // JSON values are compared with their type, so the text "5" does not match the number 5, while
    // a null id matches a record without one.
    if (alarm.is_object() && alarmId(alarm) == id) return &alarm;
  }
  return nullptr;
}

ordered_json& settingsOf(ordered_json& document) {
  if (!document.is_object()) throw TypeError("Personal state must be a JSON object");
  auto it = document.find("settings");
  // The type is tested before the subscript below, which would insert the key. A throw therefore
  // leaves the document as it was.
  if (it != document.end() && !it->is_null() && !it->is_object()) {
    throw TypeError("\"settings\" must be an object");
  }
  ordered_json& settings = document["settings"];
  if (settings.is_null()) settings = ordered_json::object();
  return settings;
}

[[noreturn]] void alarmGone() {
  throw StateError(appText("闹钟已删除，请刷新列表", "The alarm was deleted. Refresh the list."));
}

}  // namespace

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps a month outside 1..12 from indexing past the table.
  if (month < 1 || month > 12) return 31;
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int AlarmDraft::daysInCycleMonth() const {
  return daysInMonth(cycleYear, cycleMonth);
}

AlarmDraft alarmDraft(const std::optional<ordered_json>& existing, CalendarDate today) {
  AlarmDraft draft;
  draft.cycleYear = today.year;
  draft.cycleMonth = today.month;
  // A new alarm keeps the defaults of AlarmDraft, with the cycle month set to today's.
  if (!existing || !existing->is_object()) return draft;
  const ordered_json& alarm = *existing;
  if (const auto time = alarmClockTime(alarm)) {
    draft.hour = time->hour;
    draft.minute = time->minute;
  }
  const std::string type = alarmType(alarm);
  // Types this program does not know ring as weekly alarms; they are edited as such.
  draft.type = type == "chinaWorkday" || type == "cycle" ? type : "weekly";
  // The default Monday-to-Friday set must not leak into an existing alarm. A record without usable
  // weekdays is therefore edited with none selected.
  draft.weekdays.clear();
  if (const ordered_json* days = arrayMember(alarm, "weekdays")) {
    for (const auto& day : *days) {
      if (!day.is_number_integer()) continue;
      const long long value = day.get<long long>();
      if (value >= 1 && value <= 7) draft.weekdays.insert(static_cast<int>(value));
    }
  }
  // A missing value becomes 1, and a stored 99 becomes 10.
  draft.workDays = clampedInt(integerOf(alarm, "workDays"), 1, 1, 10);
  draft.restDays = clampedInt(integerOf(alarm, "restDays"), 1, 1, 10);
  std::optional<CalendarDate> start;
  if (const auto text = stringMember(alarm, "cycleStart")) start = parseIsoCalendarDate(*text);
  if (start) {
    draft.cycleYear = start->year;
    draft.cycleMonth = start->month;
  }
  // Year and month must be set before this, since they decide the upper bound. Without a readable
  // start the day is the 1st.
  draft.cycleDay = std::clamp(start ? start->day : 1, 1, draft.daysInCycleMonth());
  return draft;
}

ordered_json alarmRecord(const AlarmDraft& draft, const std::optional<ordered_json>& existing,
                         const std::string& newId) {
  // Starting from a copy keeps keys this editor knows nothing about.
  ordered_json record =
      existing && existing->is_object() ? *existing : ordered_json(ordered_json::object());
  if (!existing) record["id"] = newId;
  record["stationId"] = draft.stationId;
  record["type"] = draft.type;
  ordered_json weekdays = ordered_json::array();
  // Other alarm types store an empty list, so days picked before switching type are not saved.
  if (draft.type == "weekly") {
    for (int day : draft.weekdays) weekdays.push_back(day);
  }
  record["weekdays"] = std::move(weekdays);
  record["time"] = padded(draft.hour, 2) + ":" + padded(draft.minute, 2);
  // An edited alarm keeps its on or off state; only a record without the key is switched on.
  if (!record.contains("enabled")) record["enabled"] = true;
  // Erasing first drops stale cycle values when the type has changed, and makes the keys added
  // again below come last in the ordered object.
  for (const char* key : {"cycleStart", "workDays", "restDays"}) record.erase(key);
  if (draft.type == "cycle") {
    record["cycleStart"] = padded(draft.cycleYear, 4) + "-" + padded(draft.cycleMonth, 2) + "-" +
                           padded(draft.cycleDay, 2);
    record["workDays"] = draft.workDays;
    record["restDays"] = draft.restDays;
  }
  return record;
}

ordered_json alarmId(const ordered_json& alarm) {
  if (!alarm.is_object()) return nullptr;
  const auto it = alarm.find("id");
  return it == alarm.end() ? ordered_json(nullptr) : *it;
}

void storeAlarm(ordered_json& document, ordered_json record, bool replace) {
  if (!replace) {
    alarmList(document, true)->push_back(std::move(record));
    return;
  }
  ordered_json* alarm = findAlarm(document, alarmId(record));
  // Thrown before anything is written. Appending instead would bring back an alarm that was
  // deleted while its editor was open.
  if (!alarm) alarmGone();
  *alarm = std::move(record);
}

void removeAlarm(ordered_json& document, const ordered_json& id) {
  ordered_json* alarms = alarmList(document, false);
  if (!alarms) return;
  ordered_json kept = ordered_json::array();
  // Entries that are not objects have no id to match and are kept. A null id removes each object
  // without an "id" or with a null one.
  for (auto& alarm : *alarms) {
    if (!alarm.is_object() || alarmId(alarm) != id) kept.push_back(std::move(alarm));
  }
  *alarms = std::move(kept);
}

void setAlarmEnabled(ordered_json& document, const ordered_json& id, bool enabled) {
  ordered_json* alarm = findAlarm(document, id);
  if (!alarm) alarmGone();
  (*alarm)["enabled"] = enabled;
}

AlarmFadeSettings storedAlarmFade(const ordered_json& document) {
  AlarmFadeSettings fade;
  const ordered_json* found = objectMember(document, "settings");
  if (!found) return fade;
  const ordered_json& settings = *found;
  // Each value falls back on its own, so one bad setting does not reset the others.
  fade.enabled = boolMember(settings, "alarmFadeEnabled").value_or(fade.enabled);
  fade.start = integerOf(settings, "alarmFadeStart").value_or(fade.start);
  fade.end = integerOf(settings, "alarmFadeEnd").value_or(fade.end);
  fade.seconds = integerOf(settings, "alarmFadeSeconds").value_or(fade.seconds);
  return fade;
}

AlarmFadeSettings clampedAlarmFade(AlarmFadeSettings settings) {
  settings.start = std::clamp<long long>(settings.start, 10, 100);
  // The start is clamped first because it is the lower bound here: start 80 with end 70 gives 80
  // and 80.
  settings.end = std::clamp<long long>(settings.end, settings.start, 100);
  settings.seconds = std::clamp<long long>(settings.seconds, 10, 60);
  return settings;
}

void setAlarmFade(ordered_json& document, long long start, long long end, long long seconds) {
  ordered_json& settings = settingsOf(document);
  settings["alarmFadeStart"] = start;
  settings["alarmFadeEnd"] = end;
  settings["alarmFadeSeconds"] = seconds;
}

void setAlarmFadeEnabled(ordered_json& document, bool enabled) {
  settingsOf(document)["alarmFadeEnabled"] = enabled;
}

}  // namespace tavirel
