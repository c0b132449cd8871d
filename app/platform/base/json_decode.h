// Decoding JSON that comes from outside the program: cloud replies, caches, stored records and
// other services' answers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavirel {

// Copying, dumping or comparing a value recurses once per level of nesting, so a small reply
// nested a hundred thousand levels deep would overflow the stack. Nothing we read nests more
// than a few levels.
inline constexpr int kMaxJsonDepth = 64;

// Whether `text` nests arrays and objects deeper than `limit`; brackets inside strings do not
// count. Linear, and cheap next to parsing.
bool nestsDeeperThan(std::string_view text, int limit);

// The value `text` holds; none when it is not JSON or nests deeper than kMaxJsonDepth.
std::optional<nlohmann::ordered_json> decodeJson(std::string_view text);

// Readers of one member of a decoded value. A value that is not an object, a missing member
// and a member of another type all read as "none"; none of them throws.

// The member when it is a string.
std::optional<std::string> stringMember(const nlohmann::ordered_json& object, const char* key);
// The member when it is true or false.
std::optional<bool> boolMember(const nlohmann::ordered_json& object, const char* key);
// Whether the member is JSON true: 1, "true" and a missing member are all false.
bool isTrueMember(const nlohmann::ordered_json& object, const char* key);
// The member when it is an object, or null.
const nlohmann::ordered_json* objectMember(const nlohmann::ordered_json& object, const char* key);
// The member when it is an array, or null.
const nlohmann::ordered_json* arrayMember(const nlohmann::ordered_json& object, const char* key);

}  // namespace tavirel
