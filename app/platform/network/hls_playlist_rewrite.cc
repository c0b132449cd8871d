#include "app/platform/network/hls_playlist_rewrite.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "app/platform/base/ascii_text.h"
#include "app/platform/network/web_uri.h"

namespace tavirel {

namespace {

constexpr std::array<std::string_view, 4> kHlsTypes = {
    "application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl", "audio/x-mpegurl"};

std::optional<std::string> resolveWeb(const std::string& base, const std::string& reference) {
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

std::string rewriteReference(
    const std::string& reference, const std::string& base,
    const std::function<std::optional<std::string>(const std::string&)>& relayed) {
  const std::optional<std::string> absolute = resolveWeb(base, reference);
  if (!absolute) return reference;
  return relayed(*absolute).value_or(reference);
}

// A tag line with its URI="…" attribute (if any) rewritten; other attributes as written.
std::string rewriteTag(
    std::string_view line, const std::string& base,
    const std::function<std::optional<std::string>(const std::string&)>& relayed) {
  std::size_t at = 0;
  while ((at = line.find("URI=\"", at)) != std::string_view::npos) {
    // Only the attribute named exactly URI, not e.g. a vendor's X-URI.
    const bool starts = at > 0 && (line[at - 1] == ':' || line[at - 1] == ',');
    const std::size_t open = at + 5;
    const std::size_t close = line.find('"', open);
    if (close == std::string_view::npos) break;
    if (starts) {
      const std::string reference(line.substr(open, close - open));
      std::string address = rewriteReference(reference, base, relayed);
      // A quote in the address (from a base address with one) would end the attribute early.
      if (address.find('"') != std::string::npos) address = reference;
      return std::string(line.substr(0, open)) + address + std::string(line.substr(close));
    }
    at = close + 1;
  }
  return std::string(line);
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
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t contentEnd = end;
    if (contentEnd > start && text[contentEnd - 1] == '\r') --contentEnd;
    std::string_view line = text.substr(start, contentEnd - start);
    // Leading and trailing blanks are not part of a reference.
    std::size_t first = 0;
    while (first < line.size() && g_ascii_isspace(line[first])) ++first;
    std::size_t last = line.size();
    while (last > first && g_ascii_isspace(line[last - 1])) --last;
    const std::string_view content = line.substr(first, last - first);
    if (content.empty()) {
      out += line;
    } else if (content.front() == '#') {
      out += rewriteTag(line, playlistUrl, relayed);
    } else {
      out += line.substr(0, first);
      out += rewriteReference(std::string(content), playlistUrl, relayed);
      out += line.substr(last);
    }
    out += text.substr(contentEnd, next - contentEnd);
    start = next;
  }
  return out;
}

}  // namespace tavirel
