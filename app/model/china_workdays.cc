/*
 * Turns workday data between JSON and ChinaWorkdays. readWorkdayAnswer decodes the cloud's reply,
 * workdayCacheText writes the result as text, and readWorkdayCache rebuilds it from that text.
 * Both readers check the required members before filling anything, but they fail differently: an
 * unusable cache gives an empty optional, an unusable answer throws FormatError.
 */
#include "app/model/china_workdays.h"

#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;

std::optional<ChinaWorkdays> readWorkdayCache(std::string_view text) {
  const std::optional<ordered_json> cache = decodeJson(text);
  if (!cache || !cache->is_object()) return std::nullopt;
  const auto through = stringMember(*cache, "through");
  const ordered_json* days = arrayMember(*cache, "workdays");
  if (!through || !days) return std::nullopt;
  ChinaWorkdays out;
  for (const auto& day : *days) {
    // The set drops duplicates and sorts. The date form is not checked: a text such as "abc" is
    // kept but equals no key made by alarmDateKey.
    if (day.is_string()) out.days.insert(day.get<std::string>());
  }
  out.through = *through;
  // Optional here, unlike in readWorkdayAnswer: a cache without it still loads, with an empty
  // text.
  out.officialThrough = stringMember(*cache, "officialThrough").value_or("");
  out.complete = isTrueMember(*cache, "complete");
  return out;
}

std::string workdayCacheText(const ChinaWorkdays& workdays) {
  ordered_json cache = ordered_json::object();
  cache["through"] = workdays.through;
  cache["officialThrough"] = workdays.officialThrough;
  cache["complete"] = workdays.complete;
  ordered_json days = ordered_json::array();
  // The set iterates in ascending order, so equal records give identical text.
  for (const auto& day : workdays.days) days.push_back(day);
  cache["workdays"] = std::move(days);
  // Replacement keeps a text that is not UTF-8 from stopping the save.
  return cache.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ChinaWorkdays readWorkdayAnswer(const ordered_json& answer) {
  const auto through = stringMember(answer, "through");
  const auto official = stringMember(answer, "officialThrough");
  const ordered_json* items = arrayMember(answer, "items");
  if (!through || !official || !items) {
    throw FormatError(
        "The China workday answer lacks \"items\", \"through\" or \"officialThrough\"");
  }
  ChinaWorkdays out;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const auto date = stringMember(item, "date");
    // A day off such as {"date": "2024-05-01", "workday": false} is skipped, not an error.
    if (date && isTrueMember(item, "workday")) out.days.insert(*date);
  }
  out.through = *through;
  out.officialThrough = *official;
  out.complete = isTrueMember(answer, "complete");
  return out;
}

}  // namespace tavirel
