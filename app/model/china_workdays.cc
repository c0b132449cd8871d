#include "app/model/china_workdays.h"

#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {

std::optional<std::string> textAt(const ordered_json& object, const char* key) {
  const auto value = object.find(key);
  if (value == object.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool trueAt(const ordered_json& object, const char* key) {
  const auto value = object.find(key);
  return value != object.end() && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::optional<ChinaWorkdays> readWorkdayCache(std::string_view text) {
  const std::optional<ordered_json> cache = decodeJson(text);
  if (!cache || !cache->is_object()) return std::nullopt;
  const auto through = textAt(*cache, "through");
  const auto days = cache->find("workdays");
  if (!through || days == cache->end() || !days->is_array()) return std::nullopt;
  ChinaWorkdays out;
  for (const auto& day : *days) {
    if (day.is_string()) out.days.insert(day.get<std::string>());
  }
  out.through = *through;
  out.officialThrough = textAt(*cache, "officialThrough").value_or("");
  out.complete = trueAt(*cache, "complete");
  return out;
}

std::string workdayCacheText(const ChinaWorkdays& workdays) {
  ordered_json cache = ordered_json::object();
  cache["through"] = workdays.through;
  cache["officialThrough"] = workdays.officialThrough;
  cache["complete"] = workdays.complete;
  ordered_json days = ordered_json::array();
  for (const auto& day : workdays.days) days.push_back(day);
  cache["workdays"] = std::move(days);
  // Replacement keeps a text that is not UTF-8 from stopping the save.
  return cache.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ChinaWorkdays readWorkdayAnswer(const ordered_json& answer) {
  const auto through = answer.is_object() ? textAt(answer, "through") : std::nullopt;
  const auto official = answer.is_object() ? textAt(answer, "officialThrough") : std::nullopt;
  const auto items = answer.is_object() ? answer.find("items") : answer.end();
  if (!through || !official || items == answer.end() || !items->is_array()) {
    throw FormatError(
        "The China workday answer lacks \"items\", \"through\" or \"officialThrough\"");
  }
  ChinaWorkdays out;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const auto date = textAt(item, "date");
    if (date && trueAt(item, "workday")) out.days.insert(*date);
  }
  out.through = *through;
  out.officialThrough = *official;
  out.complete = trueAt(answer, "complete");
  return out;
}

}  // namespace tavirel
