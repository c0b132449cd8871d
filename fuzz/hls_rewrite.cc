// The playlist reader and the relay's rewrite of HLS playlists. Input: the playlist's address
// on the first line, the playlist after it. The reader's lines must give the text back byte for
// byte. Every address handed to the relay must be a web address with a host; a rewrite that
// relays nothing must give the playlist back byte for byte; lines stay lines; and a tag reads
// back with the same attributes, each URI either as written or now the address the relay gave.
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/network/hls_playlist.h"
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

bool isBlank(char c) {
  // GLib's ASCII white space, as the reader trims it.
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The lines put together again are the text; each line is what its content says it is.
void checkLines(std::string_view text) {
  const HlsPlaylist playlist = readHlsPlaylist(text);
  std::string joined = playlist.byteOrderMark ? "\xEF\xBB\xBF" : "";
  for (std::size_t i = 0; i < playlist.lines.size(); ++i) {
    const HlsLine& line = playlist.lines[i];
    joined += line.text;
    joined += line.end;
    FUZZ_EXPECT(line.text.find('\n') == std::string_view::npos);
    const bool last = i + 1 == playlist.lines.size();
    FUZZ_EXPECT(line.end == "\n" || line.end == "\r\n" ||
                (last && (line.end.empty() || line.end == "\r")));
    const std::string_view content = line.content;
    FUZZ_EXPECT(content.empty() || (!isBlank(content.front()) && !isBlank(content.back())));
    FUZZ_EXPECT(content.data() >= line.text.data() &&
                content.data() + content.size() <= line.text.data() + line.text.size());
    switch (line.kind) {
      case HlsLine::Kind::kBlank:
        FUZZ_EXPECT(content.empty());
        break;
      case HlsLine::Kind::kTag:
        FUZZ_EXPECT(content.starts_with("#EXT"));
        FUZZ_EXPECT(line.tagName.find(':') == std::string_view::npos);
        FUZZ_EXPECT(std::string("#") + std::string(line.tagName) +
                        (line.tagValue ? ":" + std::string(*line.tagValue) : "") ==
                    content);
        break;
      case HlsLine::Kind::kComment:
        FUZZ_EXPECT(content.starts_with("#") && !content.starts_with("#EXT"));
        break;
      case HlsLine::Kind::kUri:
        FUZZ_EXPECT(!content.empty() && content.front() != '#');
        break;
    }
  }
  FUZZ_EXPECT(joined == text);
}

std::size_t offsetIn(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// A tag or comment line on its own. Put back together from the line as written and the
// attributes that changed, the rewrite must come out exactly: only URI values change, each to
// an address the relay gave, written quoted, and every address without a quote is used.
void checkTag(std::string_view line, const std::string& base) {
  std::vector<std::string> given;
  const std::string rewritten = rewriteHlsPlaylist(line, base, [&](const std::string& absolute) {
    given.push_back(*relay(absolute));
    return given.back();
  });
  const HlsPlaylist before = readHlsPlaylist(line);
  const HlsPlaylist after = readHlsPlaylist(rewritten);
  FUZZ_EXPECT(before.lines.size() == 1 && after.lines.size() == 1);
  const HlsLine& old = before.lines[0];
  const HlsLine& now = after.lines[0];
  FUZZ_EXPECT(old.kind == now.kind && old.tagName == now.tagName);
  if (old.kind != HlsLine::Kind::kTag || !old.tagValue || old.tagName == "EXTINF") {
    FUZZ_EXPECT(given.empty() && rewritten == line);
    return;
  }
  const std::vector<HlsAttribute> was = readHlsAttributes(*old.tagValue);
  const std::vector<HlsAttribute> is = readHlsAttributes(*now.tagValue);
  FUZZ_EXPECT(was.size() == is.size());
  std::string rebuilt;
  std::size_t copied = 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < was.size(); ++i) {
    FUZZ_EXPECT(was[i].name == is[i].name);
    if (was[i].written == is[i].written) continue;
    FUZZ_EXPECT(was[i].name == "URI");
    FUZZ_EXPECT(is[i].written.size() == is[i].value.size() + 2 && is[i].written.front() == '"');
    FUZZ_EXPECT(std::find(given.begin(), given.end(), is[i].value) != given.end());
    const std::size_t at = offsetIn(old.text, was[i].written);
    rebuilt += old.text.substr(copied, at - copied);
    rebuilt += is[i].written;
    copied = at + was[i].written.size();
    ++used;
  }
  rebuilt += old.text.substr(copied);
  rebuilt += old.end;
  FUZZ_EXPECT(rebuilt == rewritten);
  FUZZ_EXPECT(used == static_cast<std::size_t>(
                          std::count_if(given.begin(), given.end(), [](const std::string& address) {
                            return address.find('"') == std::string::npos;
                          })));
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

  checkLines(playlist);
  for (const HlsLine& line : readHlsPlaylist(playlist).lines) {
    if (line.kind == HlsLine::Kind::kTag || line.kind == HlsLine::Kind::kComment) {
      checkTag(line.text, base);
    }
  }
  return 0;
}
