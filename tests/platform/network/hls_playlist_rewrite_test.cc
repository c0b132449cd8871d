/*
 * Checks that the addresses in an HLS playlist are replaced while the rest of the text comes back
 * byte for byte. rewriteHlsPlaylist gets the playlist, the address it was loaded from and a
 * callback; a reference is made absolute against that address, and the callback's answer takes its
 * place. The tests compare whole texts, so a lost space, carriage return or quote fails them too.
 * The last test covers isHlsPlaylist, which tells from type and address whether a text is a
 * playlist.
 */
#include "app/platform/network/hls_playlist_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tavirel {
namespace {

// Marks every address it is given, so the test sees what was resolved and how.
std::optional<std::string> relay(const std::string& absolute) {
  // Accepts whatever it is given, so a reference that stays unchanged in a test using it was left
  // alone by the rewriter, not declined here.
  return "relay(" + absolute + ")";
}

TEST(HlsPlaylistRewrite, EveryReferenceIsResolvedAndRelayed) {
  // The base lends its directory but not its query: key.bin becomes /radio/live/key.bin without
  // the token, and ../other/seg2.ts climbs from /radio/live/ to /radio/other/seg2.ts.
  const std::string base = "https://cdn.example/radio/live/index.m3u8?token=1";
  // Line ends are mixed and the last line has none, so the result shows whether each line keeps
  // its own.
  const std::string playlist =
      "#EXTM3U\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x01\r\n"
      "#EXT-X-MAP:URI=\"/init.mp4\",BYTERANGE=\"720@0\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"http://other.example:8080/a.m3u8\"\r\n"
      "#EXT-X-SESSION-DATA:DATA-ID=\"x\",X-URI=\"keep.json\"\r\n"
      "# a comment naming URI=\"nothing.ts\"\r\n"
      "\r\n"
      "#EXTINF:6.0,\r\n"
      "  seg1.ts?x=1  \r\n"
      "#EXTINF:6.0,\n"
      "../other/seg2.ts\n"
      "data:text/plain,inline\n"
      "skd://drm-key\n"
      "https:no-host.ts\n"
      "#EXT-X-MAP:URI=\"http:/init.mp4\"\n"
      "//third.example/seg3.ts";
  // Left as written are X-URI, which is a different attribute name, the comment, the data: and
  // skd: addresses, and the two that have an http or https scheme but no host.
  const std::string expected =
      "#EXTM3U\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"relay(https://cdn.example/radio/live/key.bin)\",IV=0x01\r\n"
      "#EXT-X-MAP:URI=\"relay(https://cdn.example/init.mp4)\",BYTERANGE=\"720@0\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"relay(http://other.example:8080/a.m3u8)\"\r\n"
      "#EXT-X-SESSION-DATA:DATA-ID=\"x\",X-URI=\"keep.json\"\r\n"
      "# a comment naming URI=\"nothing.ts\"\r\n"
      "\r\n"
      "#EXTINF:6.0,\r\n"
      "  relay(https://cdn.example/radio/live/seg1.ts?x=1)  \r\n"
      "#EXTINF:6.0,\n"
      "relay(https://cdn.example/radio/other/seg2.ts)\n"
      "data:text/plain,inline\n"
      "skd://drm-key\n"
      "https:no-host.ts\n"
      "#EXT-X-MAP:URI=\"http:/init.mp4\"\n"
      "relay(https://third.example/seg3.ts)";
  EXPECT_EQ(rewriteHlsPlaylist(playlist, base, relay), expected);
}

TEST(HlsPlaylistRewrite, DeclinedReferencesStayAsWritten) {
  const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  const std::string playlist = "#EXTM3U\n#EXTINF:2,\nseg.ts\n";
  EXPECT_EQ(rewriteHlsPlaylist(playlist, "http://a.example/x.m3u8", none), playlist);

  // A quote taken over from the playlist's own address would end the attribute early.
  const std::string keyed = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
  EXPECT_EQ(rewriteHlsPlaylist(keyed, "http://a.example/a\"b/x.m3u8", relay), keyed);
}

TEST(HlsPlaylistRewrite, TagsAreReadAsAttributeLists) {
  const std::string base = "http://a.example/x/list.m3u8";
  // Playlist first, expected text second. An unquoted URI comes back in quotes, since a comma in
  // the new address would end an unquoted value. The last row states its length, 7, because a
  // plain literal would stop at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Every URI attribute, unquoted and repeated ones too, whatever an engine reads.
      {"#EXT-X-KEY:METHOD=AES-128, URI=\"k.bin\"",
       "#EXT-X-KEY:METHOD=AES-128, URI=\"relay(http://a.example/x/k.bin)\""},
      {"#EXT-X-MAP:URI=init.mp4,BYTERANGE=\"1@0\"",
       "#EXT-X-MAP:URI=\"relay(http://a.example/x/init.mp4)\",BYTERANGE=\"1@0\""},
      {"#EXT-X-MEDIA:URI=\"a.m3u8\",TYPE=AUDIO,URI=\"b.m3u8\"",
       "#EXT-X-MEDIA:URI=\"relay(http://a.example/x/a.m3u8)\",TYPE=AUDIO,"
       "URI=\"relay(http://a.example/x/b.m3u8)\""},
      // "URI=" inside another attribute's value is text.
      {"#EXT-X-MEDIA:NAME=\"x,URI=\",URI=\"a.m3u8\"",
       "#EXT-X-MEDIA:NAME=\"x,URI=\",URI=\"relay(http://a.example/x/a.m3u8)\""},
      // A title, a comment and an unclosed quote name nothing.
      {"#EXTINF:6,URI=\"t.ts\"", "#EXTINF:6,URI=\"t.ts\""},
      {"#note:URI=\"c.ts\"", "#note:URI=\"c.ts\""},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin", "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin"},
      // The mark stays, and the line behind it is still the header.
      {"\xEF\xBB\xBF#EXTM3U\nseg.ts", "\xEF\xBB\xBF#EXTM3U\nrelay(http://a.example/x/seg.ts)"},
      // Cut short at the NUL, the address would name another file.
      {std::string("a\0b.ts\n", 7), std::string("a\0b.ts\n", 7)},
  };
  for (const auto& [playlist, expected] : cases) {
    EXPECT_EQ(rewriteHlsPlaylist(playlist, base, relay), expected) << playlist;
  }
}

TEST(HlsPlaylistRewrite, PlaylistsAreKnownByTypeOrByName) {
  struct Case {
    std::optional<std::string> type;
    std::string url;
    bool playlist;
  };
  const std::vector<Case> cases = {
      {"application/vnd.apple.mpegurl", "http://a/x", true},
      {"Audio/X-MpegURL", "http://a/x", true},
      {"audio/mpeg", "http://a/LIVE.M3U8", true},
      {std::nullopt, "http://a/live.m3u8?session=2", true},
      {"audio/mpeg", "http://a/live.mp3?f=.m3u8", false},
      {"video/mp2t", "http://a/seg.ts", false},
      {std::nullopt, "not an address", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isHlsPlaylist(c.type, c.url), c.playlist) << c.type.value_or("-") << " " << c.url;
  }
}

}  // namespace
}  // namespace tavirel
