#include "app/services/local_location.h"

#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "app/platform/async/wait.h"
#include "app/platform/base/errors.h"
#include "app/platform/base/json_decode.h"
#include "app/platform/network/http_client.h"

namespace tavirel {

namespace {

using nlohmann::ordered_json;

constexpr Duration kIpConnectTimeout = std::chrono::seconds(5);
// The lookup asks for five small fields; anything larger is not its answer.
constexpr std::size_t kMaxIpAnswerBytes = 64 * 1024;
constexpr const char* kIpLookupPathAndQuery =
    "/?fields=success,country_code,city,latitude,longitude";

bool isLatitude(double value) {
  return std::isfinite(value) && std::fabs(value) <= 90;
}

bool isLongitude(double value) {
  return std::isfinite(value) && std::fabs(value) <= 180;
}

std::string seconds(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// Upper-cases ASCII letters only: a locale's or Unicode's upper case could turn other
// characters into letters A–Z ("ß" into "SS") and let them pass as a country code.
std::string asciiUpper(std::string text) {
  for (char& c : text) c = g_ascii_toupper(c);
  return text;
}

// A coordinate of the answer: it must be a number; kept only in range.
std::optional<double> coordinate(const ordered_json& answer, const char* key,
                                 bool (*inRange)(double)) {
  auto value = answer.find(key);
  if (value == answer.end() || !value->is_number()) {
    throw FormatError(std::string("IP lookup answer has no numeric \"") + key + "\"");
  }
  const double number = value->get<double>();
  return inRange(number) ? std::optional<double>(number) : std::nullopt;
}

}  // namespace

LocalLocation placeFromIpAnswer(int status, std::span<const std::uint8_t> body) {
  const FormatError failed("IP lookup failed");
  if (status != 200) throw failed;
  const char* text = reinterpret_cast<const char*>(body.data());
  if (!body.empty() && !g_utf8_validate_len(text, body.size(), nullptr)) throw failed;
  const std::optional<ordered_json> decoded = decodeJson(std::string_view(text, body.size()));
  if (!decoded || !decoded->is_object()) throw failed;
  const ordered_json& answer = *decoded;
  auto success = answer.find("success");
  if (success == answer.end() || !success->is_boolean() || !success->get<bool>()) throw failed;

  // Only texts count as texts: anything else in these fields means the service has none.
  auto textOf = [&](const char* key) {
    auto value = answer.find(key);
    return value != answer.end() && value->is_string() ? value->get<std::string>() : std::string();
  };
  std::string countryCode = asciiUpper(textOf("country_code"));
  if (!isCountryCode(countryCode)) countryCode.clear();
  std::optional<double> latitude = coordinate(answer, "latitude", isLatitude);
  std::optional<double> longitude = coordinate(answer, "longitude", isLongitude);
  return LocalLocation(latitude, longitude, std::move(countryCode), textOf("city"),
                       std::string(LocalLocation::kIp));
}

namespace {

// One call of the device's location service, bounded by what is left of the device budget.
template <typename T>
async::Task<T> deviceCall(Clock& clock, MonoTime deadline, std::function<async::Task<T>()> call) {
  const Duration left = deadline - clock.monotonic();
  if (left <= Duration::zero()) throw TimeoutError("Native location deadline reached");
  if (!call) throw UnsupportedError("No device location function");
  if constexpr (std::is_void_v<T>) {
    co_await async::withTimeout(clock, left, call(), "Native location call timed out");
  } else {
    co_return co_await async::withTimeout(clock, left, call(), "Native location call timed out");
  }
}

// Closes the client with force on every way out of the lookup, so nothing of it lingers.
struct ForceClose {
  HttpClient& client;
  ~ForceClose() { client.close(true); }
};

}  // namespace

bool isCountryCode(std::string_view text) {
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

LocalLocation::LocalLocation(std::optional<double> latitude, std::optional<double> longitude,
                             std::string countryCode, std::string city, std::string source)
    : latitude_(latitude),
      longitude_(longitude),
      countryCode_(std::move(countryCode)),
      city_(std::move(city)),
      source_(std::move(source)) {
  if (latitude_ && !isLatitude(*latitude_)) {
    throw ArgumentError("Latitude must be finite and within -90 to 90");
  }
  if (longitude_ && !isLongitude(*longitude_)) {
    throw ArgumentError("Longitude must be finite and within -180 to 180");
  }
  if (!countryCode_.empty() && !isCountryCode(countryCode_)) {
    throw ArgumentError("Country code must be two letters A-Z: \"" + countryCode_ + "\"");
  }
}

LocalLocation LocalLocation::unavailable() {
  return LocalLocation(std::nullopt, std::nullopt, "", "", std::string(kUnavailable));
}

std::string LocalLocation::label() const {
  if (city_.empty()) return countryCode_;
  if (countryCode_.empty()) return city_;
  return city_ + " · " + countryCode_;
}

LocalLocation LocalLocation::withoutCoordinates() const {
  return LocalLocation(std::nullopt, std::nullopt, countryCode_, city_, source_);
}

LocalLocation LocalLocation::withCountryCode(std::string countryCode) const {
  return LocalLocation(latitude_, longitude_, std::move(countryCode), city_, source_);
}

DeviceLocationFunctions noDeviceLocation() {
  auto missing = [] { return UnsupportedError("No location service on this desktop"); };
  return DeviceLocationFunctions{
      .isServiceEnabled = [missing]() -> async::Task<bool> { throw missing(); },
      .checkPermission = [missing]() -> async::Task<LocationPermission> { throw missing(); },
      .requestPermission = [missing]() -> async::Task<LocationPermission> { throw missing(); },
      .currentPosition = [missing]() -> async::Task<DevicePosition> { throw missing(); },
      .placesAt = [missing](double, double) -> async::Task<void> { throw missing(); },
  };
}

// Plain http only reaches loopback hosts: the answer places the listener, so it must not be
// readable or changeable on the way.
std::string ipLookupUrlFor(const std::string& base) {
  const ArgumentError notAnOrigin("The IP lookup service must be an http(s) origin: " + base);
  GUri* uri = g_uri_parse(base.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) throw notAnOrigin;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> owner(uri, g_uri_unref);
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const std::string path = g_uri_get_path(uri);
  if ((scheme != "http" && scheme != "https") || host.empty() || g_uri_get_userinfo(uri) ||
      g_uri_get_query(uri) || g_uri_get_fragment(uri) || (!path.empty() && path != "/")) {
    throw notAnOrigin;
  }
  if (scheme == "http" && host != "localhost" && host != "127.0.0.1" && host != "::1") {
    throw ArgumentError("Use HTTPS for non-loopback IP lookup hosts: " + base);
  }
  char* origin = g_uri_join(G_URI_FLAGS_ENCODED, scheme.c_str(), nullptr, host.c_str(),
                            g_uri_get_port(uri), "", nullptr, nullptr);
  std::string url = std::string(origin) + kIpLookupPathAndQuery;
  g_free(origin);
  return url;
}

std::string configuredGeoIpBase() {
  const char* env = std::getenv("TAVIREL_GEOIP_BASE");
  if (env && *env) return env;
  return TAVIREL_DEFAULT_GEOIP_BASE;
}

LocalLocationService::LocalLocationService(Clock& clock, LocalLocationOptions options,
                                           DeviceLocationFunctions device)
    : clock_(clock),
      deviceTimeout_(options.deviceTimeout),
      ipTimeout_(options.ipTimeout),
      ipLookupUrl_(ipLookupUrlFor(options.ipServiceBase.value_or(configuredGeoIpBase()))),
      device_(std::move(device)) {}

async::Task<LocalLocation> LocalLocationService::resolve() {
  // The device functions are passed as a copy: replacing them does not change a running lookup.
  if (auto place = co_await fromDevice(device_)) co_return std::move(*place);
  co_return co_await fromIpService();
}

async::Task<std::optional<LocalLocation>> LocalLocationService::fromDevice(
    DeviceLocationFunctions device) {
  Clock& clock = clock_;
  const MonoTime deadline = clock.monotonic() + deviceTimeout_;
  std::optional<LocalLocation> place;
  try {
    if (!co_await deviceCall<bool>(clock, deadline, device.isServiceEnabled)) co_return place;
    LocationPermission permission =
        co_await deviceCall<LocationPermission>(clock, deadline, device.checkPermission);
    if (permission == LocationPermission::kDenied) {
      permission =
          co_await deviceCall<LocationPermission>(clock, deadline, device.requestPermission);
    }
    if (permission != LocationPermission::kWhileInUse &&
        permission != LocationPermission::kAlways) {
      co_return place;
    }
    const DevicePosition position =
        co_await deviceCall<DevicePosition>(clock, deadline, device.currentPosition);
    if (!isLatitude(position.latitude) || !isLongitude(position.longitude)) {
      throw FormatError("Invalid device coordinates");
    }
    place.emplace(position.latitude, position.longitude, "", "", std::string(LocalLocation::kGps));
  } catch (...) {
    g_debug("No device location: %s", async::describe(std::current_exception()).c_str());
    co_return std::nullopt;
  }

  // The geocoder's places do not change the place; its failure is no failure of the step.
  try {
    std::function<async::Task<void>()> placesAt;
    if (device.placesAt) {
      placesAt = [&device, position = *place] {
        return device.placesAt(*position.latitude(), *position.longitude());
      };
    }
    co_await deviceCall<void>(clock, deadline, std::move(placesAt));
  } catch (...) {
    g_debug("Reverse geocoding failed: %s", async::describe(std::current_exception()).c_str());
  }
  co_return place;
}

async::Task<LocalLocation> LocalLocationService::fromIpService() {
  // Never the stream proxy: a fresh direct client, closed with force whatever happens.
  HttpClient client(clock_, HttpClientOptions{.connectionTimeout = kIpConnectTimeout});
  ForceClose closeOnExit{client};
  try {
    HttpRequest request = client.open(HttpMethod::kGet, ipLookupUrl_);
    // A redirect could lead off the configured service, or from https to plain http.
    request.setFollowRedirects(false);
    request.setHeader("Accept", "application/json");
    // One limit for the whole lookup also bounds sending, the answer's head and its body.
    Timer limit = clock_.oneShot(ipTimeout_, [request, text = seconds(ipTimeout_)]() mutable {
      request.abort(TimeoutError("IP lookup not finished within " + text));
    });
    HttpResponse response = co_await request.send();
    const Bytes body = co_await response.readAll(kMaxIpAnswerBytes);
    limit.cancel();
    co_return placeFromIpAnswer(response.status(), body);
  } catch (...) {
    g_debug("IP location lookup failed: %s", async::describe(std::current_exception()).c_str());
  }
  co_return LocalLocation::unavailable();
}

}  // namespace tavirel
