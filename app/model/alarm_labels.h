// The words the alarm screens show for alarm records and the wake-up ramp, for a given UI
// language code (Chinese for "zh", English otherwise, translated by the catalogue).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

#include "app/l10n/l10n.h"

namespace tavirel {

// The calendar rule of one alarm record: "China workdays", "From 2024-03-05: 2 on, 1 off",
// or the weekday names of a weekly alarm. Any key may be missing or of the wrong type.
std::string alarmScheduleLabel(const nlohmann::ordered_json& alarm, std::string_view languageCode);

// The labels of the weekday chips, Monday first ("M", "T", … in English and unknown codes).
const std::array<std::string_view, 7>& alarmWeekdayChipLabels(std::string_view languageCode);

// The month a cycle starts in: "2024 年 3 月" in Chinese, "2024-03" otherwise.
std::string alarmCycleMonthLabel(int year, int month, std::string_view languageCode);

// An alarm's time as the locale writes clock times: "7:30 AM" in English where a 12-hour clock
// is the custom, "07:30" everywhere else.
std::string alarmTimeText(int hour, int minute, const Locale& locale);

// The wake-up ramp in one line: "10% → 70% · every 30 sec +10%".
std::string alarmFadeSummary(long long start, long long end, long long seconds,
                             std::string_view languageCode);

}  // namespace tavirel
