#include "app/platform/audio/stream_title.h"

#include <glib.h>

namespace tavirel {

namespace {
// Text that is not UTF-8 is mostly the Western Windows code page (servers of the ICY era);
// what that cannot read either keeps its valid parts.
gchar* asUtf8(std::string_view raw) {
  const auto length = static_cast<gssize>(raw.size());
  if (!g_utf8_validate_len(raw.data(), raw.size(), nullptr)) {
    if (gchar* converted =
            g_convert(raw.data(), length, "UTF-8", "WINDOWS-1252", nullptr, nullptr, nullptr)) {
      return converted;
    }
  }
  return g_utf8_make_valid(raw.data(), length);
}
}  // namespace

std::optional<std::string> displayableStreamTitle(std::string_view raw) {
  gchar* valid = asUtf8(raw);
  std::string out;
  out.reserve(raw.size());
  bool pendingSpace = false;
  bool readable = false;
  std::size_t chars = 0;
  const gchar* p = valid;
  for (; *p && chars < kMaxStreamTitleChars; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_isspace(c) || g_unichar_iscntrl(c) || c == 0xFFFD) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) {
      out += ' ';
      ++chars;
      pendingSpace = false;
    }
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    ++chars;
    if (c != '-') readable = true;
  }
  // Only spaces after the last kept character are no reason for "…".
  while (*p && g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
  const bool cut = *p != '\0';
  g_free(valid);
  if (!readable) return std::nullopt;
  if (cut) out += "…";
  return out;
}

}  // namespace tavirel
