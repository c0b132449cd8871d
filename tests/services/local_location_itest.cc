/*
 * Checks how the app finds out where the user is: a device position is tried first, and an IP
 * lookup over HTTP answers when the device gives no usable place. The lookup talks to a loopback
 * server while time limits run on a virtual clock, so a ten second wait takes no real time. Each
 * result is flattened to one line of text and compared with the expected line. Tests of a time
 * limit start the resolve in the background, let it reach its wait by running the main loop, and
 * only then move the clock; moving it earlier would measure nothing.
 */
#include "app/services/local_location.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/async/completion.h"
#include "app/platform/base/errors.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/test_cloud.h"
#include "tests/support/virtual_clock.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::TestCloud;
using testing::VirtualClock;

// The country code is in lower case on purpose, so that every expected "DE" also shows the
// upper-casing.
constexpr const char* kBerlin =
    R"({"success":true,"country_code":"de","city":"Berlin","latitude":52.52,"longitude":13.405})";

// Runs what is ready and returns without waiting. It suits checks that something has not happened;
// work that depends on the server's real socket needs runMainLoopUntil instead.
void drainMainContext() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// "latitude longitude country city source", "-" for an absent or empty field.
std::string fields(const LocalLocation& place) {
  std::ostringstream out;
  // The default of six significant digits would turn 121.4737 into 121.474.
  out << std::setprecision(10);
  // Tests whether the optional holds a value, not the value itself, so a coordinate of 0 is
  // printed as 0 and not as "-".
  auto field = [&](const auto& value) {
    if (value) {
      out << *value << ' ';
    } else {
      out << "- ";
    }
  };
  field(place.latitude());
  field(place.longitude());
  out << (place.countryCode().empty() ? "-" : place.countryCode()) << ' '
      << (place.city().empty() ? "-" : place.city()) << ' ' << place.source();
  return out.str();
}

// A resolve running in the background while the test moves the clock.
struct Resolution {
  // Shared between the test and the background coroutine, so neither side depends on the other
  // still holding it.
  bool done = false;
  std::optional<LocalLocation> place;
};

std::shared_ptr<Resolution> startResolve(LocalLocationService& service) {
  auto out = std::make_shared<Resolution>();
  // The lambda captures nothing and takes its data as parameters. Parameters are kept in the
  // coroutine's frame, while captures would vanish with the temporary lambda before the coroutine
  // ends. The service is passed by reference and must outlive the resolve.
  async::spawn([](LocalLocationService& s, std::shared_ptr<Resolution> r) -> async::Task<void> {
    // The place is stored before done is set, so whoever sees done may read the place.
    r->place = co_await s.resolve();
    r->done = true;
  }(service, out));
  return out;
}

// A scripted device location service. Calls may wait on virtual time or be held until the test
// releases them; counters record what was asked.
struct FakeDevice {
  // The defaults describe a device that answers everything at once and has permission; a test
  // names only the fields that differ.
  bool enabled = true;
  LocationPermission permission = LocationPermission::kWhileInUse;
  LocationPermission requestAnswer = LocationPermission::kWhileInUse;
  DevicePosition position{31.2304, 121.4737};
  bool positionFails = false;
  bool geocoderFails = false;
  Duration enabledDelay{0};
  // A held call waits until the test completes `release`, which both kinds of hold share.
  bool holdPosition = false;
  bool holdGeocoder = false;

  int permissionRequests = 0;
  std::vector<std::pair<double, double>> geocoded{};
  async::Completion release{};

  // The calls are member coroutines, so one that outlives its time limit only needs this
  // object alive, not the function that started it.
  DeviceLocationFunctions functions(Clock& clock) {
    // The functions keep a pointer to this object and a reference to the clock. Neither may be
    // moved or destroyed while a call can still run.
    return {
        .isServiceEnabled = [this, &clock] { return isEnabled(clock); },
        .checkPermission = [this] { return check(); },
        .requestPermission = [this] { return request(); },
        .currentPosition = [this] { return current(); },
        .placesAt = [this](double lat, double lon) { return places(lat, lon); },
    };
  }

  async::Task<bool> isEnabled(Clock& clock) {
    // Without a delay the call finishes without needing the clock to move.
    if (enabledDelay > Duration::zero()) co_await clock.delay(enabledDelay);
    co_return enabled;
  }
  async::Task<LocationPermission> check() { co_return permission; }
  async::Task<LocationPermission> request() {
    ++permissionRequests;
    co_return requestAnswer;
  }
  async::Task<DevicePosition> current() {
    // The hold comes before the failure check, so a held call can still fail once it is released.
    if (holdPosition) co_await release;
    if (positionFails) throw SocketError("position unavailable");
    co_return position;
  }
  async::Task<void> places(double lat, double lon) {
    // Noted before the hold and the failure, so the question is counted even if it never gets an
    // answer.
    geocoded.emplace_back(lat, lon);
    if (holdGeocoder) co_await release;
    if (geocoderFails) throw SocketError("geocoder unavailable");
  }
};

class LocalLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The IP service knows Berlin unless a test replaces this answer, so a Berlin result in a
    // device test means that the device step was passed over.
    cloud.answer("GET", "/", CloudAnswer::raw(200, kBerlin, "application/json"));
  }

  // Without a device the service has no device functions and goes straight to the IP lookup. A
  // device passed in must outlive the service.
  LocalLocationService makeService(FakeDevice* device = nullptr) {
    LocalLocationService service(clock, {.ipServiceBase = cloud.origin()});
    if (device) service.setDeviceFunctions(device->functions(clock));
    return service;
  }

  LocalLocation resolveNow(LocalLocationService& service) {
    // Fits only resolves that need no virtual time, because nothing advances the clock while this
    // call waits.
    return async::runUntilComplete(service.resolve());
  }

  VirtualClock clock;
  TestCloud cloud;
};

TEST(LocalLocationRecordTest, LabelJoinsTheNonEmptyOfCityAndCountry) {
  EXPECT_EQ(LocalLocation(52.52, 13.405, "DE", "Berlin", "ip").label(), "Berlin · DE");
  EXPECT_EQ(LocalLocation(std::nullopt, std::nullopt, "DE", "", "manual").label(), "DE");
  EXPECT_EQ(LocalLocation(std::nullopt, std::nullopt, "", "Berlin", "ip").label(), "Berlin");
  EXPECT_EQ(LocalLocation::unavailable().label(), "");
  EXPECT_EQ(fields(LocalLocation::unavailable()), "- - - - unavailable");
}

TEST(LocalLocationRecordTest, RefusesPlacesOutsideTheRecordsRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The bounds belong to the range: exactly 90 and -180 pass, 90.0001 and -180.5 do not.
  EXPECT_NO_THROW(LocalLocation(90, -180, "", "", "gps"));
  EXPECT_NO_THROW(LocalLocation(-90, 180, "", "", "gps"));
  EXPECT_THROW(LocalLocation(90.0001, 0, "", "", "gps"), ArgumentError);
  EXPECT_THROW(LocalLocation(0, -180.5, "", "", "gps"), ArgumentError);
  // NaN compares false with everything, so a check written only as "below the minimum or above the
  // maximum" would let it through.
  EXPECT_THROW(LocalLocation(nan, 0, "", "", "gps"), ArgumentError);
  EXPECT_THROW(LocalLocation(0, inf, "", "", "gps"), ArgumentError);
  // "Ä" takes two bytes in UTF-8, so a length check alone would accept it; the letters have to be
  // checked as well.
  for (const char* code : {"de", "DEU", "D", "D1", "Ä"}) {
    SCOPED_TRACE(code);
    EXPECT_THROW(LocalLocation(std::nullopt, std::nullopt, code, "", "manual"), ArgumentError);
  }
  const LocalLocation berlin(52.52, 13.405, "", "Berlin", "gps");
  // The with and without functions return changed copies. The original is const and serves all
  // three checks, and the changed copy has to pass the same rules as a new record.
  EXPECT_EQ(fields(berlin.withCountryCode("DE")), "52.52 13.405 DE Berlin gps");
  EXPECT_EQ(fields(berlin.withCountryCode("DE").withoutCoordinates()), "- - DE Berlin gps");
  EXPECT_THROW(berlin.withCountryCode("de"), ArgumentError);
}

TEST(LocalLocationServiceSetupTest, IpServiceMustBeASafeOrigin) {
  VirtualClock clock;
  const std::string query = "/?fields=success,country_code,city,latitude,longitude";
  // Plain http is accepted only for the two loopback hosts in the table. A trailing slash is
  // dropped, so that adding the query gives one slash and not two, while a path, a query or a user
  // name is refused.
  struct Case {
    const char* base;
    const char* url;  // null: refused
  } cases[] = {
      {"https://geo.example.com", "https://geo.example.com"},
      {"https://geo.example.com/", "https://geo.example.com"},
      {"https://geo.example.com:8443", "https://geo.example.com:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
      {"http://geo.example.com", nullptr},
      {"https://user@geo.example.com", nullptr},
      {"https://geo.example.com/json", nullptr},
      {"https://geo.example.com?fields=all", nullptr},
      {"ftp://geo.example.com", nullptr},
      {"geo.example.com", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    if (c.url) {
      EXPECT_EQ(LocalLocationService(clock, {.ipServiceBase = c.base}).ipLookupUrl(),
                c.url + query);
    } else {
      // The refusal comes from the constructor, so a wrong setting shows up before any lookup is
      // tried.
      EXPECT_THROW(LocalLocationService(clock, {.ipServiceBase = c.base}), ArgumentError);
    }
  }
}

TEST(LocalLocationServiceSetupTest, EnvironmentOverridesTheBuildSetting) {
  VirtualClock clock;
  ASSERT_EQ(setenv("TAVIREL_GEOIP_BASE", "http://127.0.0.1:9", 1), 0);
  EXPECT_EQ(LocalLocationService(clock).ipLookupUrl(),
            "http://127.0.0.1:9/?fields=success,country_code,city,latitude,longitude");
  // The environment belongs to the whole process, so the variable is taken away again before the
  // built-in setting is looked at.
  ASSERT_EQ(unsetenv("TAVIREL_GEOIP_BASE"), 0);
  // The build decides this value, so the test can only say what it must not be.
  EXPECT_NE(configuredGeoIpBase(), "http://127.0.0.1:9");
  // Braces are needed: with parentheses, the statement would declare a new variable called clock
  // instead of building a service from the existing one.
  EXPECT_NO_THROW(LocalLocationService{clock});
}

TEST_F(LocalLocationTest, WithoutADeviceServiceTheIpLookupDecides) {
  LocalLocationService service(clock, {.ipServiceBase = cloud.origin()});
  const LocalLocation place = resolveNow(service);
  EXPECT_EQ(fields(place), "52.52 13.405 DE Berlin ip");
  EXPECT_EQ(place.label(), "Berlin · DE");
  // One resolve costs a single request, which names the fields it wants.
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.lastRequest().path, "/");
  EXPECT_EQ(cloud.lastRequest().queryValue("fields"),
            "success,country_code,city,latitude,longitude");
}

TEST_F(LocalLocationTest, IpAnswersAreCheckedFieldByField) {
  // A wrong type is treated differently by field: a country or city that is not text is just left
  // out, but a coordinate that is not a number voids the whole answer. "ß" is another two-byte
  // letter that is not a two-letter code. In the last row \xfc is not valid UTF-8, so the body
  // cannot be read as JSON.
  struct Case {
    const char* body;
    const char* place;
  } cases[] = {
      {kBerlin, "52.52 13.405 DE Berlin ip"},
      // Country codes: upper-cased, kept only as two letters A–Z; coordinates stay either way.
      {R"({"success":true,"country_code":"XYZ","city":"Berlin","latitude":52.52,"longitude":13.405})",
       "52.52 13.405 - Berlin ip"},
      {R"({"success":true,"country_code":"d1","city":"","latitude":1,"longitude":2})",
       "1 2 - - ip"},
      {R"({"success":true,"country_code":"ß","latitude":1,"longitude":2})", "1 2 - - ip"},
      {R"({"success":true,"country_code":12,"city":null,"latitude":1,"longitude":2})",
       "1 2 - - ip"},
      {R"({"success":true,"city":7,"latitude":1,"longitude":2})", "1 2 - - ip"},
      // Coordinates out of range or not finite are dropped one by one.
      {R"({"success":true,"country_code":"FR","latitude":91,"longitude":2.35})", "- 2.35 FR - ip"},
      {R"({"success":true,"country_code":"FR","latitude":-90,"longitude":180.01})",
       "-90 - FR - ip"},
      // Coordinates that are not numbers, and answers that are not a success.
      {R"({"success":true,"country_code":"FR","latitude":"48.85","longitude":2.35})",
       "- - - - unavailable"},
      {R"({"success":true,"country_code":"FR","latitude":null,"longitude":2.35})",
       "- - - - unavailable"},
      {R"({"success":true,"country_code":"FR","longitude":2.35})", "- - - - unavailable"},
      {R"({"success":false,"country_code":"FR","latitude":1,"longitude":2})",
       "- - - - unavailable"},
      {R"({"success":"true","country_code":"FR","latitude":1,"longitude":2})",
       "- - - - unavailable"},
      {R"({"country_code":"FR","latitude":1,"longitude":2})", "- - - - unavailable"},
      {R"([{"success":true}])", "- - - - unavailable"},
      {R"({"success":true,)", "- - - - unavailable"},
      {"", "- - - - unavailable"},
      {"{\"success\":true,\"city\":\"Z\xfcrich\",\"latitude\":1,\"longitude\":2}",
       "- - - - unavailable"},
  };
  // One service handles all the bodies, so an earlier result must not be kept and returned for a
  // later resolve.
  LocalLocationService service = makeService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    cloud.answer("GET", "/", CloudAnswer::raw(200, c.body, "application/json"));
    EXPECT_EQ(fields(resolveNow(service)), c.place);
  }
}

TEST_F(LocalLocationTest, OnlyA200AnswerOfTheServiceCounts) {
  // Holds a good answer, so a redirect that was followed would show up as Berlin instead of
  // passing as unavailable.
  cloud.answer("GET", "/elsewhere", CloudAnswer::raw(200, kBerlin, "application/json"));
  // The 500 and 201 answers carry the full Berlin body, so only the status can be the reason for
  // refusing them.
  const CloudAnswer answers[] = {
      CloudAnswer::raw(500, kBerlin, "application/json"),
      CloudAnswer::raw(201, kBerlin, "application/json"),
      CloudAnswer::raw(429, "Too many requests"),
      // Not followed: a redirect could lead off the service or down to plain http.
      CloudAnswer::raw(302, "").withHeader("Location", cloud.url("/elsewhere")),
  };
  LocalLocationService service = makeService();
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.status);
    cloud.answer("GET", "/", answer);
    const LocalLocation place = resolveNow(service);
    EXPECT_EQ(place, LocalLocation::unavailable());
    EXPECT_EQ(place.label(), "");
  }
  EXPECT_TRUE(cloud.requestsTo("GET", "/elsewhere").empty());
}

TEST_F(LocalLocationTest, UnreachableServiceGivesUnavailable) {
  // Starting a second server and stopping it gives a well-formed address where nothing listens any
  // more. The origin is copied out before the stop.
  TestCloud gone;
  const std::string origin = gone.origin();
  gone.stop();
  LocalLocationService service(clock, {.ipServiceBase = origin});
  EXPECT_EQ(resolveNow(service), LocalLocation::unavailable());
}

TEST_F(LocalLocationTest, SilenceForSixSecondsGivesUnavailable) {
  // The limit has to cover the whole exchange: one answer never sends its head, the other stops
  // after 10 bytes of the body.
  const CloudAnswer stalls[] = {
      CloudAnswer::raw(200, kBerlin, "application/json").stalledHead(),
      CloudAnswer::raw(200, kBerlin, "application/json").stalledBodyAfter(10),
  };
  for (const auto& stall : stalls) {
    SCOPED_TRACE(stall.stall == CloudAnswer::Stall::kHead ? "head" : "body");
    cloud.clearRequests();
    cloud.answer("GET", "/", stall);
    LocalLocationService service = makeService();
    auto resolution = startResolve(service);
    // The request must have reached the server before the clock moves, or the six seconds could
    // pass before the lookup is waiting.
    ASSERT_TRUE(cloud.waitForRequests(1));
    if (stall.stall == CloudAnswer::Stall::kBody) {
      // Let the head and the first bytes arrive before time moves.
      ASSERT_TRUE(testing::runMainLoopUntil([&] { return cloud.stalledCount() == 1; }));
      drainMainContext();
    }
    // Stops at 5999 ms, where the resolve must still be open; the next millisecond makes it
    // exactly six seconds.
    clock.advance(6s - 1ms);
    // Gives a resolve that ended too early the chance to report it, so that the check below means
    // something.
    drainMainContext();
    EXPECT_FALSE(resolution->done);
    clock.advance(1ms);
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return resolution->done; }));
    EXPECT_EQ(*resolution->place, LocalLocation::unavailable());
    EXPECT_EQ(resolution->place->label(), "");
    // Lets go of the held answer before the next case sets up its own.
    cloud.releaseStalled();
  }
}

TEST_F(LocalLocationTest, DeviceStepDecidesWhenItGivesAPlace) {
  // Each row changes the default device and names the expected place and the number of permission
  // requests. Only plain "denied" leads to a request; "denied for good" and "undetermined" go on
  // to the IP lookup without asking.
  struct Case {
    const char* name;
    FakeDevice device;
    const char* place;
    int permissionRequests;
  } cases[] = {
      {"granted", {}, "31.2304 121.4737 - - gps", 0},
      {"granted always on request",
       {.permission = LocationPermission::kDenied, .requestAnswer = LocationPermission::kAlways},
       "31.2304 121.4737 - - gps",
       1},
      {"geocoder fails", {.geocoderFails = true}, "31.2304 121.4737 - - gps", 0},
      {"boundary position", {.position = {-90, 180}}, "-90 180 - - gps", 0},
      {"service disabled", {.enabled = false}, "52.52 13.405 DE Berlin ip", 0},
      {"denied for good on request",
       {.permission = LocationPermission::kDenied,
        .requestAnswer = LocationPermission::kDeniedForever},
       "52.52 13.405 DE Berlin ip",
       1},
      {"denied for good",
       {.permission = LocationPermission::kDeniedForever},
       "52.52 13.405 DE Berlin ip",
       0},
      {"undetermined",
       {.permission = LocationPermission::kUnableToDetermine},
       "52.52 13.405 DE Berlin ip",
       0},
      {"latitude 91", {.position = {91, 10}}, "52.52 13.405 DE Berlin ip", 0},
      {"longitude NaN", {.position = {10, std::nan("")}}, "52.52 13.405 DE Berlin ip", 0},
      {"position fails", {.positionFails = true}, "52.52 13.405 DE Berlin ip", 0},
  };
  // Taken by reference, because the service's functions point at this very device and its counters
  // are read after the resolve.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.clearRequests();
    LocalLocationService service = makeService(&c.device);
    const LocalLocation place = resolveNow(service);
    EXPECT_EQ(fields(place), c.place);
    EXPECT_EQ(c.device.permissionRequests, c.permissionRequests);
    const bool fromDevice = place.source() == "gps";
    // The two sources exclude each other: a device place causes no lookup, and every other outcome
    // causes exactly one.
    EXPECT_EQ(cloud.requests().size(), fromDevice ? 0u : 1u);
    if (fromDevice) {
      // The geocoder is asked once, with the position just found. Its failure does not spoil the
      // place, which keeps its coordinates and shows "-" for country and city.
      ASSERT_EQ(c.device.geocoded.size(), 1u);
      EXPECT_EQ(c.device.geocoded[0], std::make_pair(*place.latitude(), *place.longitude()));
    }
  }
}

TEST_F(LocalLocationTest, DeviceBudgetOfTenSecondsCountsFromTheStart) {
  // The service check uses 4 of the 10 seconds and the position call never answers, so the step
  // must end 6 seconds later.
  FakeDevice device{.enabledDelay = 4s, .holdPosition = true};
  LocalLocationService service = makeService(&device);
  auto resolution = startResolve(service);
  // Runs the resolve up to its first delay, so that the delay is counted from time zero.
  drainMainContext();
  clock.advance(4s);
  drainMainContext();
  // The position call got the six seconds that are left, not ten of its own.
  clock.advance(6s - 1ms);
  drainMainContext();
  EXPECT_FALSE(resolution->done);
  // The lookup starts only after the device step has ended, not alongside it.
  EXPECT_TRUE(cloud.requests().empty());
  clock.advance(1ms);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return resolution->done; }));
  EXPECT_EQ(fields(*resolution->place), "52.52 13.405 DE Berlin ip");

  // A late position changes nothing.
  device.release.succeed();
  drainMainContext();
  EXPECT_EQ(fields(*resolution->place), "52.52 13.405 DE Berlin ip");
}

TEST_F(LocalLocationTest, SilentGeocoderKeepsTheDevicePlace) {
  // The position arrives at once, so the geocoder can use up the whole ten seconds.
  FakeDevice device{.holdGeocoder = true};
  LocalLocationService service = makeService(&device);
  auto resolution = startResolve(service);
  drainMainContext();
  clock.advance(10s - 1ms);
  drainMainContext();
  EXPECT_FALSE(resolution->done);
  clock.advance(1ms);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return resolution->done; }));
  // Running out of time here does not lead to the IP lookup, because the coordinates are already
  // known.
  EXPECT_EQ(fields(*resolution->place), "31.2304 121.4737 - - gps");
  EXPECT_TRUE(cloud.requests().empty());
  // Lets the held geocoder call end before the device goes out of scope.
  device.release.succeed();
  drainMainContext();
}

}  // namespace
}  // namespace tavirel
