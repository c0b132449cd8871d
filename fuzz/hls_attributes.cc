// The pure readers of HLS playlists: attribute lists, and the archive's byte ranges and
// reference resolution. Input lines: an attribute list, a BYTERANGE value, a base address, a
// reference. Attributes must lie where they were written, and written back in quoted form must
// read back the same; a range header must name the bytes its value asked for; a resolved
// address must be a web address with a host and no user information.
#include <glib.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/network/hls_playlist.h"
#include "app/platform/network/web_uri.h"
#include "app/recording/hls_archive.h"
#include "fuzz/support/fuzz_check.h"

namespace tavirel {
namespace {

std::vector<std::string> splitLines(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  while (lines.size() + 1 < count) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  lines.emplace_back(text);
  lines.resize(count);
  return lines;
}

bool isName(const std::string& name) {
  return !name.empty() &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string::npos;
}

void checkAttributes(const std::string& text) {
  std::map<std::string, std::string> last;
  const std::string_view whole = text;
  for (const HlsAttribute& attribute : readHlsAttributes(whole)) {
    FUZZ_EXPECT(attribute.written.data() >= whole.data() &&
                attribute.written.data() + attribute.written.size() <= whole.data() + whole.size());
    // The name stands right before "=" and the value as written.
    const auto at = static_cast<std::size_t>(attribute.written.data() - whole.data());
    FUZZ_EXPECT(at > attribute.name.size() && whole[at - 1] == '=' &&
                whole.substr(at - 1 - attribute.name.size(), attribute.name.size()) ==
                    attribute.name);
    FUZZ_EXPECT(attribute.written == attribute.value ||
                "\"" + std::string(attribute.value) + "\"" == attribute.written);
    last[std::string(attribute.name)] = attribute.value;
  }
  const auto attributes = hlsAttributes(text);
  FUZZ_EXPECT(attributes == last);
  std::string written;
  for (const auto& [name, value] : attributes) {
    FUZZ_EXPECT(isName(name));
    FUZZ_EXPECT(value.find('"') == std::string::npos);
    if (!written.empty()) written += ',';
    written += name + "=\"" + value + "\"";
  }
  FUZZ_EXPECT(hlsAttributes(written) == attributes);
}

std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

void checkRange(const std::string& byteRange, std::int64_t defaultOffset) {
  std::string header;
  if (!fuzz::refusedOrDone([&] { header = HlsArchive::range(byteRange, defaultOffset); })) return;
  FUZZ_EXPECT(header.starts_with("bytes="));
  const std::string_view span = std::string_view(header).substr(6);
  const std::size_t dash = span.find('-');
  FUZZ_EXPECT(dash != std::string_view::npos);
  const auto first = decimal(span.substr(0, dash));
  const auto last = decimal(span.substr(dash + 1));
  FUZZ_EXPECT(first && last && *first >= 0 && *last >= *first);
  // "<length>@<offset>" in plain digits: the header names exactly those bytes.
  const std::size_t at = byteRange.find('@');
  const auto length = decimal(std::string_view(byteRange).substr(0, at));
  const auto offset =
      at == std::string::npos ? defaultOffset : decimal(std::string_view(byteRange).substr(at + 1));
  if (length && offset) {
    FUZZ_EXPECT(*first == *offset && *last - *first + 1 == *length);
  }
}

void checkResolve(const std::string& base, const std::string& reference) {
  std::string resolved;
  if (!fuzz::refusedOrDone([&] { resolved = HlsArchive::resolve(base, reference); })) return;
  GUri* uri = g_uri_parse(resolved.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  const bool web = isWebUri(uri) && !g_uri_get_userinfo(uri);
  if (uri) g_uri_unref(uri);
  FUZZ_EXPECT(web);
  // A resolved address is its own base: resolving it again changes nothing.
  FUZZ_EXPECT(HlsArchive::resolve(resolved, resolved) == resolved);
}

}  // namespace
}  // namespace tavirel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavirel;
  const auto lines = splitLines(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  checkAttributes(lines[0]);
  checkRange(lines[1], 0);
  checkRange(lines[1], static_cast<std::int64_t>(size) * 1000003);
  // Addresses travel as C strings.
  if (lines[2].find('\0') == std::string::npos && lines[3].find('\0') == std::string::npos) {
    checkResolve(lines[2], lines[3]);
  }
  return 0;
}
