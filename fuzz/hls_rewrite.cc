// The relay's rewrite of HLS playlists. Input: the playlist's address on the first line, the
// playlist after it. Every address handed to the relay must be a web address with a host; a
// rewrite that relays nothing must give the playlist back byte for byte; lines stay lines; and
// a rewritten URI="…" attribute must read back as the address the relay gave.
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/network/hls_playlist_rewrite.h"
#include "app/platform/network/web_uri.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

constexpr std::string_view kRelay = "http://127.0.0.1:9/relay/";

void checkRelayedAddress(const std::string& absolute) {
  GUri* uri = g_uri_parse(absolute.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  const bool web = isWebUri(uri);
  if (uri) g_uri_unref(uri);
  FUZZ_EXPECT(web);
  // A line break would split the line it goes into.
  FUZZ_EXPECT(absolute.find('\n') == std::string::npos);
}

// What the relay hands out: its own address followed by the source's, as the real one does
// with the source's path and query.
std::optional<std::string> relay(const std::string& absolute) {
  checkRelayedAddress(absolute);
  return std::string(kRelay) + absolute;
}

std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A tag line on its own: when its URI attribute was rewritten, the attribute now holds exactly
// the relay's address.
void checkTag(std::string_view line, const std::string& base) {
  std::optional<std::string> given;
  const std::string rewritten = rewriteHlsPlaylist(line, base, [&](const std::string& absolute) {
    given = relay(absolute);
    return given;
  });
  // An address with a quote cannot go between quotes; the reference then stays as written.
  if (!given || given->find('"') != std::string::npos) {
    FUZZ_EXPECT(rewritten == line);
    return;
  }
  // Where the address went: after a URI=" that the rewrite left in place.
  bool found = false;
  for (std::size_t open = line.find("URI=\""); open != std::string_view::npos && !found;
       open = line.find("URI=\"", open + 1)) {
    const std::size_t value = open + 5;
    if (rewritten.compare(0, value, line, 0, value) != 0 ||
        rewritten.compare(value, given->size(), *given) != 0) {
      continue;
    }
    found = true;
    FUZZ_EXPECT(rewritten.find('"', value) == value + given->size());
  }
  FUZZ_EXPECT(found);
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t firstBreak = std::min(input.find('\n'), input.size());
  const std::string base(input.substr(0, firstBreak));
  // The playlist's address arrived in a request line or a header: no control characters.
  if (std::any_of(base.begin(), base.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return 0;
  }
  const std::string_view playlist = input.substr(std::min(firstBreak + 1, input.size()));

  isHlsPlaylist(std::nullopt, base);
  isHlsPlaylist(std::string(playlist.substr(0, playlist.find('\n'))), base);

  const auto decline = [](const std::string& absolute) -> std::optional<std::string> {
    checkRelayedAddress(absolute);
    return std::nullopt;
  };
  FUZZ_EXPECT(rewriteHlsPlaylist(playlist, base, decline) == playlist);

  const std::string rewritten = rewriteHlsPlaylist(playlist, base, relay);
  FUZZ_EXPECT(lineCount(rewritten) == lineCount(playlist));

  for (std::size_t start = 0; start < playlist.size();) {
    const std::size_t end = std::min(playlist.find('\n', start), playlist.size());
    const std::string_view line = playlist.substr(start, end - start);
    // Blanks as GLib counts them, as the playlist readers do.
    const auto first =
        std::find_if(line.begin(), line.end(), [](char c) { return !g_ascii_isspace(c); });
    if (first != line.end() && *first == '#') checkTag(line, base);
    start = end + 1;
  }
  return 0;
}
