/*
 * Reads the update answer, strict about what an offer cannot do without (the version) and lenient
 * about the rest, where notes and address fall back to "". Reading does not judge the address:
 * whoever opens offer.url has to ask isHttpsAddress first.
 */
#include "app/cloud/release_offer.h"

#include <glib.h>

#include <memory>

#include "app/model/station.h"
#include "app/platform/base/errors.h"

namespace tavirel {

using nlohmann::ordered_json;

namespace {

std::string textOr(const ordered_json& object, const char* key, std::string fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::optional<ReleaseOffer> readReleaseAnswer(const ordered_json& answer) {
  if (!answer.is_object()) throw FormatError("The release answer is not an object");
  const auto available = answer.find("available");
  // Only the JSON value true counts. The text "true" or the number 1 means no update, without an
  // error.
  if (available == answer.end() || *available != true) return std::nullopt;

  const auto release = answer.find("release");
  if (release == answer.end() || !release->is_object()) {
    throw FormatError("\"release\" is not an object");
  }
  ReleaseOffer offer;
  // A number is taken over in its JSON spelling, so 1.7 becomes "1.7". Any other kind leaves the
  // version empty and fails below, like an empty text.
  const auto version = release->find("version");
  if (version != release->end() && version->is_string()) {
    offer.version = version->get<std::string>();
  } else if (version != release->end() && version->is_number()) {
    offer.version = version->dump();
  }
  if (offer.version.empty()) throw FormatError("The release has no version");
  offer.notes = trimWhiteSpace(textOr(*release, "notes", ""));
  offer.url = textOr(*release, "url", "");
  return offer;
}

bool isHttpsAddress(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  // GLib reads only up to the first zero byte. Comparing the lengths refuses a text whose unread
  // remainder would otherwise go unnoticed.
  if (!uri || text.size() != std::char_traits<char>::length(text.c_str())) return false;
  const char* host = g_uri_get_host(uri.get());
  return g_strcmp0(g_uri_get_scheme(uri.get()), "https") == 0 && host && *host;
}

}  // namespace tavirel
