#include "app/platform/base/json_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace tavirel {
namespace {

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
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(decodeJson(c.text).has_value(), c.decodes);
  }
}

}  // namespace
}  // namespace tavirel
