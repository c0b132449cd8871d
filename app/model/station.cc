/*
 * Turns JSON into immutable-style station values and back, and derives a logo address and a flag
 * from them. fromJson is strict about required keys and lenient about the two optional ones, and
 * stationsFromJson applies it to each element of a list. A logo path is stored as received and is
 * tested only when logoUrl builds an address, so callers must expect an empty result. The helpers
 * work on UTF-8 bytes and do not depend on the locale.
 */
#include "app/model/station.h"

#include <array>

#include "app/platform/base/errors.h"
#include "app/platform/network/service_origin.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// UTF-8 forms of the white-space characters besides ASCII: NEL, NBSP, Ogham space, the
// U+2000 block spaces, line and paragraph separators, narrow NBSP, medium math space,
// ideographic space and the byte-order mark.
constexpr std::array<std::string_view, 20> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};

// The range from tab to carriage return is codes 9 to 13, so line feed, vertical tab and form feed
// count too.
bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space character at the start (or end) of `text`, 0 when there is none.
size_t leadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiSpace(text.front())) return 1;
  for (auto space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

size_t trailingSpace(std::string_view text) {
  if (text.empty()) return 0;
  // Looking at one byte is enough here: in UTF-8 every byte of a longer character is 0x80 or
  // above, so it cannot be mistaken for an ASCII space.
  if (isAsciiSpace(text.back())) return 1;
  for (auto space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

[[noreturn]] void invalid(const char* key, const char* expected) {
  throw TypeError(std::string("Station \"") + key + "\" must be " + expected);
}

// The result refers into `json` and is valid only while that value lives unchanged. A key holding
// null counts as present and fails the caller's type check instead.
const ordered_json& required(const ordered_json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) throw TypeError(std::string("Station \"") + key + "\" is missing");
  return *it;
}

// The text is taken as it is, neither trimmed nor refused when empty, unlike optionalText.
std::string requiredText(const ordered_json& json, const char* key) {
  const auto& value = required(json, key);
  if (!value.is_string()) invalid(key, "a text");
  return value.get<std::string>();
}

std::vector<std::string> requiredTexts(const ordered_json& json, const char* key) {
  const auto& value = required(json, key);
  if (!value.is_array()) invalid(key, "a list of texts");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) invalid(key, "a list of texts");
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::string optionalText(const ordered_json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return {};
  return trimWhiteSpace(it->get_ref<const std::string&>());
}

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '-';
}

// True for an empty text, so callers that need at least one character must check the length
// themselves.
template <typename Pred>
bool all(std::string_view text, Pred pred) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// Writes the four-byte form only, so `cp` must lie between U+10000 and U+10FFFF. U+1F1E9 becomes
// F0 9F 87 A9.
void appendUtf8(std::string& out, char32_t cp) {
  out += static_cast<char>(0xF0 | (cp >> 18));
  out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

// Each pass removes one whole character, so mixed runs of ASCII and wide spaces go too; white
// space inside the text stays.
std::string trimWhiteSpace(std::string_view text) {
  while (size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (size_t n = trailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

// Braced initialisers run in written order, so with several bad keys the error names the first one
// in this list.
Station Station::fromJson(const ordered_json& json) {
  if (!json.is_object()) throw TypeError("Station must be a JSON object");
  return Station(Fields{
      .id = requiredText(json, "id"),
      .name = requiredText(json, "name"),
      .countryCode = requiredText(json, "country_code"),
      .favicon = optionalText(json, "favicon"),
      .localFavicon = optionalText(json, "local_favicon"),
      .streamUrl = requiredText(json, "stream_url"),
      .language = requiredTexts(json, "language"),
      .tags = requiredTexts(json, "tags"),
  });
}

// Both optional keys are written even when empty, and keys that Fields does not hold are lost on a
// round trip.
ordered_json Station::toJson() const {
  return ordered_json{
      {"id", f_.id},
      {"name", f_.name},
      {"country_code", f_.countryCode},
      {"favicon", f_.favicon},
      {"local_favicon", f_.localFavicon},
      {"stream_url", f_.streamUrl},
      {"language", f_.language},
      {"tags", f_.tags},
  };
}

Station Station::withLocalFavicon(std::string path) const {
  Fields copy = f_;
  copy.localFavicon = std::move(path);
  return Station(std::move(copy));
}

std::string Station::logoUrl() const {
  return logoUrl(cloudOrigin().text());
}

std::string Station::logoUrl(std::string_view originText) const {
  // A valid path is relative and has no dot segments, so resolving it is appending.
  if (!validStationLogoPath(f_.localFavicon)) return {};
  std::string url(originText);
  // The separator is added here, so `originText` must not end with a slash.
  url += "/station-logos/";
  url += f_.localFavicon;
  return url;
}

std::string Station::flag() const {
  const auto& code = f_.countryCode;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (code.size() != 2 || !upper(code[0]) || !upper(code[1])) return "🌐";
  std::string out;
  // Each letter maps to its regional indicator symbol, and two of them display as a flag: "DE" has
  // offsets 3 and 4, giving U+1F1E9 and U+1F1EA. Only the letter pattern is checked, not whether
  // the country exists.
  for (char c : code) appendUtf8(out, U'\U0001F1E6' + (c - 'A'));
  return out;
}

std::vector<Station> stationsFromJson(const ordered_json& array) {
  if (!array.is_array()) throw TypeError("Station list must be a JSON array");
  std::vector<Station> out;
  out.reserve(array.size());
  for (const auto& element : array) out.push_back(Station::fromJson(element));
  return out;
}

// Hand-written rather than a regular expression: the rule is fixed and small, and this runs for
// every station row that shows a logo.
bool validStationLogoPath(std::string_view path) {
  if (path.size() < 3 || path[2] != '/') return false;
  // The first dot ends the stem, so "12/a.b.png" has the extension "b.png" and is refused.
  const auto dot = path.find('.', 3);
  if (dot == std::string_view::npos) return false;
  const auto prefix = path.substr(0, 2);
  const auto stem = path.substr(3, dot - 3);
  const auto ext = path.substr(dot + 1);
  if (ext != "png" && ext != "jpg" && ext != "webp" && ext != "gif") return false;
  // "07/radio_1.png" passes as named; "ab/radio_1.png" fails both forms, because its prefix is not
  // digits and its stem is not 64 characters long.
  const bool digest = all(prefix, isLowerHex) && stem.size() == 64 && all(stem, isLowerHex);
  const bool named =
      all(prefix, isDigit) && !stem.empty() && stem.size() <= 128 && all(stem, isNameChar);
  return digest || named;
}

}  // namespace tavirel
