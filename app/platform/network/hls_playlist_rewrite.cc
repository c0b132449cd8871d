#include "app/platform/network/hls_playlist_rewrite.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "app/platform/base/ascii_text.h"
#include "app/platform/network/hls_playlist.h"
#include "app/platform/network/web_uri.h"

namespace tavirel {

namespace {

constexpr std::array<std::string_view, 4> kHlsTypes = {
    "application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl"};

std::optional<std::string> resolveWeb(const std::string& base, const std::string& reference) {
  // GLib reads C strings: a NUL would cut the reference short and name another address.
  if (reference.find('\0') != std::string::npos) return std::nullopt;
  gchar* resolved =
      g_uri_resolve_relative(base.c_str(), reference.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!resolved) return std::nullopt;
  std::string result = resolved;
  g_free(resolved);
  // "https:x" resolves to itself: a scheme alone does not make a web address.
  GUri* parsed = g_uri_parse(result.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  const bool web = isWebUri(parsed);
  if (parsed) g_uri_unref(parsed);
  if (!web) return std::nullopt;
  return result;
}

using Relayed = std::function<std::optional<std::string>(const std::string&)>;

// The relay's address for `reference`; none where it stays as written.
std::optional<std::string> relayedReference(std::string_view reference, const std::string& base,
                                            const Relayed& relayed) {
  const std::optional<std::string> absolute = resolveWeb(base, std::string(reference));
  if (!absolute) return std::nullopt;
  return relayed(*absolute);
}

// A tag with every URI attribute relayed and written quoted; the rest as written. All of them,
// and unquoted ones too: an engine that reads one of them would otherwise go round the relay.
void appendTag(std::string& out, const HlsLine& line, const std::string& base,
               const Relayed& relayed) {
  // The value of EXTINF is a duration and a title, text rather than attributes.
  if (!line.tagValue || line.tagName == "EXTINF") {
    out += line.text;
    return;
  }
  std::size_t copied = 0;
  for (const HlsAttribute& attribute : readHlsAttributes(*line.tagValue)) {
    if (attribute.name != "URI") continue;
    const std::optional<std::string> address = relayedReference(attribute.value, base, relayed);
    // A quote in the address (from a base address with one) would end the attribute early.
    if (!address || address->find('"') != std::string::npos) continue;
    const auto at = static_cast<std::size_t>(attribute.written.data() - line.text.data());
    out += line.text.substr(copied, at - copied);
    out += '"';
    out += *address;
    out += '"';
    copied = at + attribute.written.size();
  }
  out += line.text.substr(copied);
}

void appendUri(std::string& out, const HlsLine& line, const std::string& base,
               const Relayed& relayed) {
  const std::optional<std::string> address = relayedReference(line.content, base, relayed);
  if (!address) {
    out += line.text;
    return;
  }
  // The blanks around a reference are not part of it and stay.
  const auto first = static_cast<std::size_t>(line.content.data() - line.text.data());
  out += line.text.substr(0, first);
  out += *address;
  out += line.text.substr(first + line.content.size());
}

}  // namespace

bool isHlsPlaylist(const std::optional<std::string>& mimeType, std::string_view url) {
  if (mimeType &&
      std::find(kHlsTypes.begin(), kHlsTypes.end(), asciiLower(*mimeType)) != kHlsTypes.end()) {
    return true;
  }
  GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const bool named = asciiLower(g_uri_get_path(parsed)).ends_with(".m3u8");
  g_uri_unref(parsed);
  return named;
}

std::string rewriteHlsPlaylist(
    std::string_view text, const std::string& playlistUrl,
    const std::function<std::optional<std::string>(const std::string& absolute)>& relayed) {
  const HlsPlaylist playlist = readHlsPlaylist(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  // Kept for the engine to judge; it is not read as part of the first line.
  if (playlist.byteOrderMark) out += "\xEF\xBB\xBF";
  for (const HlsLine& line : playlist.lines) {
    switch (line.kind) {
      case HlsLine::Kind::kTag:
        appendTag(out, line, playlistUrl, relayed);
        break;
      case HlsLine::Kind::kUri:
        appendUri(out, line, playlistUrl, relayed);
        break;
      case HlsLine::Kind::kBlank:
      case HlsLine::Kind::kComment:
        out += line.text;
        break;
    }
    out += line.end;
  }
  return out;
}

}  // namespace tavirel
