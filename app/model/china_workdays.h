// The official workdays of mainland China as the cloud sends them and as this device keeps
// them ("radio-china-workdays-v1"): the workday date keys, the last day covered, the last day
// of the published calendar, and whether the cloud called the data complete.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "app/model/alarm_rules.h"

namespace tavirel {

struct ChinaWorkdays {
  WorkdaySet days;
  std::string through;
  std::string officialThrough;
  bool complete = false;
  bool operator==(const ChinaWorkdays&) const = default;
};

// The kept record; none when the text is not one ("through" must be a text, "workdays" an
// array; entries that are not texts are left out).
std::optional<ChinaWorkdays> readWorkdayCache(std::string_view text);
// {"through", "officialThrough", "complete", "workdays"} in that order.
std::string workdayCacheText(const ChinaWorkdays& workdays);
// The cloud's answer: the dates of the "items" whose "workday" is true. Throws FormatError when
// "items" is not an array or "through" or "officialThrough" is not a text.
ChinaWorkdays readWorkdayAnswer(const nlohmann::ordered_json& answer);

}  // namespace tavirel
