// The listener's place for the local-stations list: the record LocalLocation and the service
// that finds it, first from the device's location service, then from an IP-geolocation service.
//
//   LocalLocationService service(clock, {.deviceTimeout = 10s, .ipTimeout = 6s});
//   LocalLocation place = co_await service.resolve();  // never fails
//   if (place.source() == LocalLocation::kUnavailable) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/platform/async/clock.h"
#include "app/platform/async/task.h"

namespace tavirel {

// A place; immutable once made. The constructor keeps the record's invariants and throws
// ArgumentError for coordinates out of range or not finite, and for a country code that is
// neither empty nor two letters A–Z.
class LocalLocation {
 public:
  // How a place was found. The controller may use further words (a place read from its
  // cache), so the source is open text.
  static constexpr std::string_view kGps = "gps";
  static constexpr std::string_view kIp = "ip";
  static constexpr std::string_view kManual = "manual";
  static constexpr std::string_view kUnavailable = "unavailable";

  LocalLocation(std::optional<double> latitude, std::optional<double> longitude,
                std::string countryCode, std::string city, std::string source);

  // Nothing found: no coordinates, empty country and city.
  static LocalLocation unavailable();

  const std::optional<double>& latitude() const { return latitude_; }
  const std::optional<double>& longitude() const { return longitude_; }
  bool hasCoordinates() const { return latitude_ && longitude_; }
  const std::string& countryCode() const { return countryCode_; }
  const std::string& city() const { return city_; }
  const std::string& source() const { return source_; }

  // The non-empty ones of city and country code, joined by " · ".
  std::string label() const;

  // Copies with one change, for the controller's refinements of a place.
  LocalLocation withoutCoordinates() const;
  LocalLocation withCountryCode(std::string countryCode) const;

  bool operator==(const LocalLocation&) const = default;

 private:
  std::optional<double> latitude_;
  std::optional<double> longitude_;
  std::string countryCode_;
  std::string city_;
  std::string source_;
};

// True for two letters A–Z.
bool isCountryCode(std::string_view text);

enum class LocationPermission { kDenied, kDeniedForever, kWhileInUse, kAlways, kUnableToDetermine };

struct DevicePosition {
  double latitude = 0;
  double longitude = 0;
};

// The device's location service and reverse geocoder, replaceable so that another source can
// be put in. Each may fail by throwing; the service bounds each call by its time budget, and a
// call that outlasts it is left to end on its own, so its task must not refer to the function
// object that made it (a capturing coroutine lambda would), only to longer-lived state.
struct DeviceLocationFunctions {
  std::function<async::Task<bool>()> isServiceEnabled;
  std::function<async::Task<LocationPermission>()> checkPermission;
  std::function<async::Task<LocationPermission>()> requestPermission;
  std::function<async::Task<DevicePosition>()> currentPosition;
  // Places at the coordinates. Asked for, but not used for the place yet.
  std::function<async::Task<void>(double latitude, double longitude)> placesAt;
};

// This desktop has no geolocation service: every function fails at once with
// UnsupportedError, so the IP lookup decides.
DeviceLocationFunctions noDeviceLocation();

// The IP-lookup origin in force: TAVIREL_GEOIP_BASE when set and not empty, else the build
// setting.
std::string configuredGeoIpBase();

// The place in the IP service's answer, which must have status 200 and be a JSON object whose
// "success" is true and whose coordinates are numbers; FormatError otherwise.
LocalLocation placeFromIpAnswer(int status, std::span<const std::uint8_t> body);

// The lookup address for an origin setting; ArgumentError when it is not an http(s) origin.
std::string ipLookupUrlFor(const std::string& base);

struct LocalLocationOptions {
  Duration deviceTimeout = std::chrono::seconds(10);
  Duration ipTimeout = std::chrono::seconds(6);
  // Origin of the IP-geolocation service; none: configuredGeoIpBase().
  std::optional<std::string> ipServiceBase = std::nullopt;
};

class LocalLocationService {
 public:
  // Throws ArgumentError when the IP service origin is not an http(s) origin without user
  // information, path, query or fragment, or uses plain http for a host other than loopback.
  explicit LocalLocationService(Clock& clock, LocalLocationOptions options = {},
                                DeviceLocationFunctions device = noDeviceLocation());

  void setDeviceFunctions(DeviceLocationFunctions device) { device_ = std::move(device); }
  // The full address of the IP lookup.
  const std::string& ipLookupUrl() const { return ipLookupUrl_; }

  // The device's place when it answers within the device budget, else the IP service's place
  // within the IP budget, else the "unavailable" place. Never fails. The service must outlive
  // the call.
  async::Task<LocalLocation> resolve();

 private:
  async::Task<std::optional<LocalLocation>> fromDevice(DeviceLocationFunctions device);
  async::Task<LocalLocation> fromIpService();

  Clock& clock_;
  Duration deviceTimeout_;
  Duration ipTimeout_;
  std::string ipLookupUrl_;
  DeviceLocationFunctions device_;
};

}  // namespace tavirel
