// Decoding JSON that comes from outside the program: cloud replies, caches, stored records and
// other services' answers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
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

}  // namespace tavirel
