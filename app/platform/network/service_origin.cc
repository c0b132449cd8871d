/*
 * Chooses the API base setting, checks it and keeps the resulting origin for the process.
 * cloudOrigin takes the text from configuredApiBase and runs it through parseApiBase on first use,
 * so later changes to the environment have no effect once that has succeeded.
 */
#include "app/platform/network/service_origin.h"

#include <glib.h>

#include <cstdlib>
#include <optional>

#include "app/platform/base/errors.h"

namespace tavirel {

std::string ServiceOrigin::text() const {
  // An IPv6 literal is written in brackets, as in a URL.
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string out = scheme + "://" + (ipv6 ? "[" + host + "]" : host);
  // "https" with 443 or -1 adds nothing, while "http" with 443 adds ":443".
  const bool defaultPort =
      port < 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  if (!defaultPort) out += ":" + std::to_string(port);
  return out;
}

ServiceOrigin parseApiBase(const std::string& setting) {
  const ArgumentError notAnOrigin("API_BASE must be an http(s) origin");
  GUri* uri = g_uri_parse(setting.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) throw notAnOrigin;
  // GUri returns null for an absent part; as an empty string, a missing host fails the check
  // below.
  auto field = [](const char* s) { return std::string(s ? s : ""); };
  ServiceOrigin origin{field(g_uri_get_scheme(uri)), field(g_uri_get_host(uri)),
                       g_uri_get_port(uri)};
  const bool valid = (origin.scheme == "http" || origin.scheme == "https") &&
                     !origin.host.empty() && !g_uri_get_userinfo(uri) && !g_uri_get_query(uri) &&
                     !g_uri_get_fragment(uri);
  // `origin` holds copies, so the URI can be freed before either throw.
  g_uri_unref(uri);
  if (!valid) throw notAnOrigin;
  if (origin.scheme == "http" && origin.host != "localhost" && origin.host != "127.0.0.1" &&
      origin.host != "10.0.2.2") {
    throw ArgumentError("Use HTTPS for non-loopback API hosts");
  }
  return origin;
}

std::string configuredApiBase() {
  const char* env = std::getenv("TAVIREL_API_BASE");
  if (env && *env) return env;
  return TAVIREL_DEFAULT_API_BASE;
}

const ServiceOrigin& cloudOrigin() {
  // If parsing throws, the static stays uninitialized and the next call tries again.
  static const ServiceOrigin origin = parseApiBase(configuredApiBase());
  return origin;
}

}  // namespace tavirel
