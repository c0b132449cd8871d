/*
 * Turns outside text into an ordered JSON value without throwing on bad input, and reads single
 * members with their type checked. Brackets are counted before parsing, so text nested too deeply
 * is refused before a value is built. The typed readers share one lookup and give the same empty
 * result for an absent member and one of another type. Pointers they return lead into the value
 * passed in and must not outlive it.
 */
#include "app/platform/base/json_decode.h"

namespace tavirel {

bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and the third bracket of "[[[" makes depth 3 and returns at
      // once.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<nlohmann::ordered_json> decodeJson(std::string_view text) {
  if (nestsDeeperThan(text, kMaxJsonDepth)) return std::nullopt;
  auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad text comes back as a discarded value. That differs from JSON null:
  // the text "null" decodes to a null value.
  if (json.is_discarded()) return std::nullopt;
  return json;
}

namespace {
// The member, or null; find() on a value that is not an object finds nothing.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> stringMember(const nlohmann::ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> boolMember(const nlohmann::ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

bool isTrueMember(const nlohmann::ordered_json& object, const char* key) {
  return boolMember(object, key).value_or(false);
}

const nlohmann::ordered_json* objectMember(const nlohmann::ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

const nlohmann::ordered_json* arrayMember(const nlohmann::ordered_json& object, const char* key) {
  const auto* value = member(object, key);
  return value && value->is_array() ? value : nullptr;
}

}  // namespace tavirel
