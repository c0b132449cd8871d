#include "app/platform/network/hls_playlist.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavirel {
namespace {

std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// "<kind> <content>|<end>", and for a tag "[<name>:<value>]" with "-" for no value.
std::string describe(const HlsLine& line) {
  static constexpr const char* kKinds[] = {"blank", "tag", "comment", "uri"};
  std::string text = std::string(kKinds[static_cast<int>(line.kind)]) + " " +
                     visible(line.content) + "|" + visible(line.end);
  if (line.kind == HlsLine::Kind::kTag) {
    text += " [" + std::string(line.tagName) + ":" +
            (line.tagValue ? std::string(*line.tagValue) : "-") + "]";
  }
  return text;
}

TEST(HlsPlaylistLines, AreSplitAtLineFeedsAndClassified) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    bool byteOrderMark = false;
  };
  const std::vector<Case> cases = {
      {"#EXTM3U\r\n#EXT-X-KEY:METHOD=NONE\n\n \t seg.ts?a=1  \r\n# note:URI=\"x\"\n"
       "#EXT-X-ENDLIST",
       {"tag #EXTM3U|\\r\\n [EXTM3U:-]", "tag #EXT-X-KEY:METHOD=NONE|\\n [EXT-X-KEY:METHOD=NONE]",
        "blank |\\n", "uri seg.ts?a=1|\\r\\n", "comment # note:URI=\"x\"|\\n",
        "tag #EXT-X-ENDLIST| [EXT-X-ENDLIST:-]"}},
      // Only a line feed ends a line; a carriage return before it belongs to the end.
      {"a\rb.ts\nc.ts\r\r\nd.ts\r", {"uri a\\rb.ts|\\n", "uri c.ts|\\r\\n", "uri d.ts|\\r"}},
      {"", {}},
      {"\n", {"blank |\\n"}},
      // An empty value is a value; only the first ':' separates it.
      {"#EXT-X-ENDLIST:\n#EXTINF:6.0,a: b\n  #EXT-X-VERSION:3  ",
       {"tag #EXT-X-ENDLIST:|\\n [EXT-X-ENDLIST:]", "tag #EXTINF:6.0,a: b|\\n [EXTINF:6.0,a: b]",
        "tag #EXT-X-VERSION:3| [EXT-X-VERSION:3]"}},
      // Tags are "#EXT" exactly; everything else after a "#" is a comment.
      {"#ext-x-key:METHOD=NONE\n#EX\n#\n",
       {"comment #ext-x-key:METHOD=NONE|\\n", "comment #EX|\\n", "comment #|\\n"}},
      // A byte order mark counts only at the very start.
      {"\xEF\xBB\xBF#EXTM3U\n", {"tag #EXTM3U|\\n [EXTM3U:-]"}, true},
      {"\n\xEF\xBB\xBF#EXTM3U", {"blank |\\n", "uri \xEF\xBB\xBF#EXTM3U|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.text));
    const HlsPlaylist playlist = readHlsPlaylist(c.text);
    EXPECT_EQ(playlist.byteOrderMark, c.byteOrderMark);
    std::vector<std::string> described;
    std::string joined = playlist.byteOrderMark ? "\xEF\xBB\xBF" : "";
    for (const HlsLine& line : playlist.lines) {
      described.push_back(describe(line));
      joined += std::string(line.text) + std::string(line.end);
    }
    EXPECT_EQ(described, c.lines);
    // Nothing is lost: a writer can give the text back as it came.
    EXPECT_EQ(joined, c.text);
  }
}

TEST(HlsPlaylistAttributes, AreReadInOrderWithTheirValuesAsWritten) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"(METHOD=AES-128,URI="key.php?a=1,b=2",IV=0x0A)",
       {"METHOD=AES-128", R"(URI=key.php?a=1,b=2 as "key.php?a=1,b=2")", "IV=0x0A"}},
      {R"(TYPE=AUDIO,URI=,NAME="",)", {"TYPE=AUDIO", "URI=", R"(NAME= as "")"}},
      {R"(NAME="a",NAME=b)", {R"(NAME=a as "a")", "NAME=b"}},
      {"", {}},
      // White space before a name is allowed; an unquoted value is taken as it stands.
      {"METHOD=AES-128 , URI=\"k\",\tIV=0x1", {"METHOD=AES-128 ", R"(URI=k as "k")", "IV=0x1"}},
      // Items that are no attribute are skipped whole, up to their comma.
      {R"(junk, lower=1,BANDWIDTH=128000,CODECS="mp4a.40.2",X-KEY-2=v)",
       {"BANDWIDTH=128000", R"(CODECS=mp4a.40.2 as "mp4a.40.2")", "X-KEY-2=v"}},
      {R"(aURI="x",URI "y",URI= "z",=w,B=1)", {"B=1"}},
      // A comma or a name inside quotes is part of the value.
      {R"(NAME="x,URI=",URI="real.m3u8")",
       {R"(NAME=x,URI= as "x,URI=")", R"(URI=real.m3u8 as "real.m3u8")"}},
      // After a closing quote, the rest of the item is ignored.
      {R"(URI="a"b c,D=1)", {R"(URI=a as "a")", "D=1"}},
      // No quote inside an unquoted value; an unclosed quote swallows the rest.
      {R"(IV=0x"12",B=2)", {"B=2"}},
      {R"(A=1,URI="x,B=2)", {"A=1"}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<std::string> read;
    for (const HlsAttribute& attribute : readHlsAttributes(text)) {
      std::string entry = std::string(attribute.name) + "=" + std::string(attribute.value);
      if (attribute.written != attribute.value) entry += " as " + std::string(attribute.written);
      // Views into the text, so that a writer can replace a value where it stands.
      EXPECT_TRUE(attribute.written.data() >= text.data() &&
                  attribute.written.data() + attribute.written.size() <= text.data() + text.size());
      read.push_back(entry);
    }
    EXPECT_EQ(read, expected) << text;
  }
}

TEST(HlsPlaylistAttributes, ByNameALaterNameReplacesAnEarlierOne) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(hlsAttributes(R"(URI="a",TYPE=AUDIO,URI=b,NAME="",NAME="n")"),
            (Map{{"URI", "b"}, {"TYPE", "AUDIO"}, {"NAME", "n"}}));
}

}  // namespace
}  // namespace tavirel
