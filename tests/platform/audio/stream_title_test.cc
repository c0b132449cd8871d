/*
 * Checks how a raw stream title becomes the one line of text that is shown. One test runs a table
 * of raw titles through displayableStreamTitle, expecting nullopt where nothing readable is left;
 * the other checks the length limit from both sides.
 */
#include "app/platform/audio/stream_title.h"

#include <gtest/gtest.h>

namespace tavirel {
namespace {

TEST(StreamTitleTest, TitlesAreMadeFitForOneLine) {
  struct Case {
    // A std::string, not a char pointer, so a title can hold a NUL: the last row is nine bytes
    // long and shows the four before it.
    std::string raw;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"Artist - Song", "Artist - Song"},
      {"  Artist\t-\r\nSong  ", "Artist - Song"},
      {"Tavirel Demo - 晨曲 (Morning Song)", "Tavirel Demo - 晨曲 (Morning Song)"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" - ", std::nullopt},  // servers send this between songs
      {"--", std::nullopt},
      {std::string("A\x01\x7f"
                   "B"),
       "A B"},
      {std::string("Caf\xe9 \x96 Song"), "Café – Song"},  // Windows-1252, not UTF-8
      {std::string("\x81\x8d"), std::nullopt},            // neither: nothing readable
      {std::string("Song\0Tail", 9), "Song"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayableStreamTitle(c.raw), c.shown) << c.raw;
}

TEST(StreamTitleTest, LongTitlesAreCutOnACharacterBoundary) {
  std::string raw;
  // 晨 takes three bytes in UTF-8, so a cut counted in bytes could split one; the limit counts
  // characters, and the ellipsis comes on top of it.
  for (int i = 0; i < 1000; ++i) raw += "晨";
  const auto shown = displayableStreamTitle(raw);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, [] {
    std::string kept;
    for (std::size_t i = 0; i < kMaxStreamTitleChars; ++i) kept += "晨";
    return kept + "…";
  }());
  // Exactly the limit is kept whole, trailing spaces are no cut.
  const std::string limit(kMaxStreamTitleChars, 'x');
  EXPECT_EQ(displayableStreamTitle(limit + "   "), limit);
}

}  // namespace
}  // namespace tavirel
