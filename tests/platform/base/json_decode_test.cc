/*
 * Checks the JSON helpers at the edges of what they accept. The first test gives decodeJson text
 * of a chosen nesting depth; the second parses small documents with the library itself and puts
 * the member "m" through the five readers. Both walk a table and name the failing row through
 * SCOPED_TRACE.
 */
#include "app/platform/base/json_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavirel {
namespace {

// Writes all openers, then all closers: nested(3) is "[[[]]]".
std::string nested(int depth, const char* open = "[", const char* close = "]") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonDecodeTest, NestingPastTheLimitIsRefusedBeforeParsing) {
  struct Case {
    std::string text;
    bool decodes;
  };
  // An object is a level like an array: around kMaxJsonDepth - 1 arrays it just reaches the limit,
  // around kMaxJsonDepth it is one too deep.
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {"{\"a\":" + nested(kMaxJsonDepth - 1) + "}", true},
      {"{\"a\":" + nested(kMaxJsonDepth) + "}", false},
      // Brackets inside strings, escaped quotes among them, are text.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      {std::string(200000, '['), false},  // unclosed, and far too deep
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Shortened because one row is 200000 brackets long.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(decodeJson(c.text).has_value(), c.decodes);
  }
}

// Each reader answers "none" for a missing member, a member of another type and a value that is
// not an object, and never throws; only JSON true is true.
TEST(JsonDecodeTest, MemberReadersTakeOnlyTheirOwnType) {
  using nlohmann::ordered_json;
  struct Case {
    const char* json;
    std::optional<std::string> text;
    std::optional<bool> flag;
    bool isObject;
    bool isArray;
  };
  const Case cases[] = {
      {R"({"m":"on"})", "on", std::nullopt, false, false},
      {R"({"m":""})", "", std::nullopt, false, false},
      {R"({"m":true})", std::nullopt, true, false, false},
      {R"({"m":false})", std::nullopt, false, false, false},
      {R"({"m":1})", std::nullopt, std::nullopt, false, false},
      {R"({"m":"true"})", "true", std::nullopt, false, false},
      {R"({"m":null})", std::nullopt, std::nullopt, false, false},
      {R"({"m":{}})", std::nullopt, std::nullopt, true, false},
      {R"({"m":[]})", std::nullopt, std::nullopt, false, true},
      {R"({"other":true})", std::nullopt, std::nullopt, false, false},
      {R"(["m"])", std::nullopt, std::nullopt, false, false},
      {R"("m")", std::nullopt, std::nullopt, false, false},
      {"null", std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const ordered_json value = ordered_json::parse(c.json);
    EXPECT_EQ(stringMember(value, "m"), c.text);
    EXPECT_EQ(boolMember(value, "m"), c.flag);
    // Comparing the optional with true gives false for both nullopt and false, so {"m":1} expects
    // false here but nullopt from boolMember.
    EXPECT_EQ(isTrueMember(value, "m"), c.flag == true);
    // These two readers return a pointer, null for "none"; an empty {} or [] still counts as
    // found.
    EXPECT_EQ(objectMember(value, "m") != nullptr, c.isObject);
    EXPECT_EQ(arrayMember(value, "m") != nullptr, c.isArray);
  }
}

}  // namespace
}  // namespace tavirel
