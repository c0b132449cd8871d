/*
 * Tests the demo cloud over HTTP, through the same RadioApi and HttpClient classes the app uses.
 * Most tests share one in-process server that is built once for the suite on a virtual clock; the
 * last one runs the server program as a child process, twice on the same data. Requests are
 * asynchronous, and runUntilComplete turns each into a blocking step, so the steps of a test
 * happen strictly in order. State carries over between tests: accounts stay in the database, and a
 * test that advances the clock leaves it advanced, so expectations are relative to what the test
 * itself read first.
 */
#include "tools/devcloud/server.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cloud/api.h"
#include "app/errors/failures.h"
#include "app/model/station.h"
#include "app/platform/network/http_client.h"
#include "app/platform/system/process_runner.h"
#include "app/services/local_location.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/virtual_clock.h"
#include "tools/devcloud/catalogue.h"
#include "tools/devcloud/china_calendar.h"
#include "tools/devcloud/database.h"
#include "tools/devcloud/live_streams.h"
#include "tools/devcloud/media.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using devcloud::DevCloud;
using devcloud::LiveStreams;
using nlohmann::ordered_json;
using testing::VirtualClock;
namespace fs = std::filesystem;

// Large enough for an unfiltered listing to count as too broad; the program test at the end uses
// 200 stations, which do not.
constexpr int kStations = 3000;
// One station in 250 is expected to be disabled: 3000 / 250 = 12, which leaves 2988 in the
// listings.
constexpr int kDisabled = kStations / 250;

// The caller removes the directory when it is done with it.
fs::path makeTempDir() {
  gchar* dir = g_dir_make_tmp("devcloud-test-XXXXXX", nullptr);
  fs::path path(dir);
  g_free(dir);
  return path;
}

// Unicode case folding, so names outside ASCII compare properly too. The tests also use it to
// write an address in small letters.
std::string fold(const std::string& text) {
  gchar* folded = g_utf8_casefold(text.c_str(), -1);
  std::string result(folded);
  g_free(folded);
  return result;
}

// One server for the whole suite: making its audio takes the encoder a moment. The clock is
// virtual, so the live streams and the playlist move only when a test says so.
class DevCloudTest : public ::testing::Test {
 protected:
  // The clock comes first because the server and the client are both built on it, and the server
  // comes before the client because the client needs its origin.
  static void SetUpTestSuite() {
    clock_ = new VirtualClock();
    cloud_ = new DevCloud(*clock_, {.dataDir = TAVIREL_DEVCLOUD_TEST_DATA,
                                    .quick = true,
                                    .stationCount = kStations,
                                    .logRequests = false});
    api_ = new RadioApi(*clock_, cloud_->origin());
  }
  // The reverse of the set-up order: the client and the server go before the clock they were
  // given.
  static void TearDownTestSuite() {
    delete api_;
    delete cloud_;
    delete clock_;
  }

  // A refused call throws ApiException, so a test that gets a value back from here knows that the
  // request succeeded.
  static ordered_json get(const std::string& path, RadioApi::Query query = {}) {
    return async::runUntilComplete(api_->call("GET", path, std::nullopt, std::move(query)));
  }
  static ordered_json post(const std::string& path, ordered_json body) {
    return async::runUntilComplete(api_->call("POST", path, std::move(body)));
  }
  // The ApiException a call fails with.
  static ApiException failure(const std::string& method, const std::string& path,
                              RadioApi::Query query = {},
                              std::optional<ordered_json> body = std::nullopt) {
    try {
      async::runUntilComplete(api_->call(method, path, std::move(body), std::move(query)));
    } catch (const ApiException& e) {
      return e;
    }
    // Reached only when the call went through. The failure is recorded without ending the test,
    // and the status 0 returned here makes the caller's own expectations fail as well. Exceptions
    // of other types pass through to the test.
    ADD_FAILURE() << method << " " << path << " succeeded";
    return ApiException(0, "", "");
  }

  // One device talking to the cloud, signed in with `token` or not at all.
  struct Device {
    // Each device owns its RadioApi and with it its token, so several devices can act on one
    // account side by side in a single test.
    explicit Device(std::optional<std::string> token = std::nullopt)
        : api(*clock_, cloud_->origin()) {
      api.setToken(std::move(token));
    }
    // Sends no body at all, which is different from sending an empty object or a JSON null.
    ordered_json call(const std::string& method, const std::string& path) {
      return send(method, path, std::nullopt);
    }
    ordered_json call(const std::string& method, const std::string& path, ordered_json body) {
      return send(method, path, std::move(body));
    }
    ApiException refused(const std::string& method, const std::string& path) {
      return refusal(method, path, std::nullopt);
    }
    ApiException refused(const std::string& method, const std::string& path, ordered_json body) {
      return refusal(method, path, std::move(body));
    }
    ordered_json send(const std::string& method, const std::string& path,
                      std::optional<ordered_json> body) {
      return async::runUntilComplete(api.call(method, path, std::move(body)));
    }
    // The counterpart of failure() for a device: the same handling, but the request carries this
    // device's token.
    ApiException refusal(const std::string& method, const std::string& path,
                         std::optional<ordered_json> body) {
      try {
        send(method, path, std::move(body));
      } catch (const ApiException& e) {
        return e;
      }
      ADD_FAILURE() << method << " " << path << " succeeded";
      return ApiException(0, "", "");
    }
    RadioApi api;
  };

  // A request with a body of any bytes, and the status and body of its answer.
  static std::pair<int, ordered_json> rawCall(HttpMethod method, const std::string& path,
                                              const std::string& body, const std::string& token) {
    // Goes below RadioApi, whose calls take JSON values, because the malformed-body test has to
    // send text that is not JSON. An empty token leaves out the Authorization header and an empty
    // body leaves the request without one.
    HttpClient client(*clock_);
    HttpRequest request = client.open(method, cloud_->origin() + "/api/v1/" + path);
    request.setHeader("Content-Type", "application/json");
    if (!token.empty()) request.setHeader("Authorization", "Bearer " + token);
    if (!body.empty()) request.setBody(std::string_view(body));
    HttpResponse response = async::runUntilComplete(request.send());
    const Bytes answer = async::runUntilComplete(response.readAll(1 << 20));
    // The last argument turns parse exceptions off: an answer that is not JSON comes back as a
    // discarded value, and the status can still be checked.
    return {response.status(), ordered_json::parse(answer.begin(), answer.end(), nullptr, false)};
  }

  // Plain pointers, so that the objects exist only between the suite's set-up and tear-down and
  // not until the static objects of the process are destroyed.
  static inline VirtualClock* clock_ = nullptr;
  static inline DevCloud* cloud_ = nullptr;
  static inline RadioApi* api_ = nullptr;
};

// The demo database outlives test runs, so every test registers addresses of its own.
std::string uniqueAccount(const std::string& name) {
  return name + "-" + std::to_string(g_random_int()) + "@Example.org";
}

// The client's metadata goes in next to the address and password. Tests change the finished body
// afterwards, for example to give it an old clientVersion.
ordered_json credentials(const std::string& account, const std::string& password) {
  ordered_json body = {{"account", account}, {"password", password}};
  for (const auto& [key, value] : RadioApi::loginClientMetadata()) body[key] = value;
  return body;
}

// A missing token throws from at() and ends the test, while a token of the wrong form is only
// recorded as a failure and still returned. The 64 hexadecimal digits carry 4 bits each.
std::string tokenOf(const ordered_json& answer) {
  const std::string token = answer.at("token");
  EXPECT_EQ(token.size(), 64u);  // 256 random bits
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  return token;
}

// What an account holds at revision 0, before its first write. Tests compare it as a whole, so an
// extra or missing member would show.
const ordered_json kEmptyState =
    ordered_json::parse(R"({"favorites":[],"recent":[],"alarms":[],"settings":{}})");

// Every listed item must be a station the program accepts, playing one of the demo streams.
std::vector<Station> stationsOf(const ordered_json& answer, const std::string& origin) {
  std::vector<Station> stations = stationsFromJson(answer.at("items"));
  for (const auto& s : stations) {
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_TRUE(s.streamUrl().rfind(origin + "/streams/", 0) == 0) << s.streamUrl();
    EXPECT_TRUE(s.localFavicon().empty() || validStationLogoPath(s.localFavicon()))
        << s.localFavicon();
  }
  return stations;
}

// Checks the listing from several sides: page size and total, one filter, two filters together,
// and both name orders. Where a loop checks each station of a result, an expectation before it
// demands that there are some, as the loop would pass on an empty list.
TEST_F(DevCloudTest, StationsArePagedFilteredAndSorted) {
  const ordered_json first =
      get("stations", {{"q", ""}, {"sort", "clickcount_desc"}, {"offset", "0"}, {"limit", "50"}});
  // The total counts all matches and not just the page: 3000 - 12 = 2988, although 50 items are
  // returned.
  EXPECT_EQ(first["total"], kStations - kDisabled);
  EXPECT_EQ(first["tooBroad"], true);
  ASSERT_EQ(stationsOf(first, cloud_->origin()).size(), 50u);
  const ordered_json second = get("stations", {{"q", ""}, {"offset", "50"}, {"limit", "50"}});
  ASSERT_EQ(second["items"].size(), 50u);
  EXPECT_NE(first["items"][0]["id"], second["items"][0]["id"]);
  // Compares the last station of page one with the first of page two, so the order has to hold
  // across the page border. The second request names no sort, which also shows that the most
  // clicked stations come first by default.
  EXPECT_GE(first["items"][49]["clickcount"], second["items"][0]["clickcount"]);
  // Larger pages are cut to 100.
  EXPECT_EQ(get("stations", {{"limit", "1000"}})["items"].size(), 100u);

  const ordered_json german = get("stations", {{"country", "DE"}, {"limit", "100"}});
  EXPECT_EQ(german["tooBroad"], false);
  EXPECT_GT(german["total"].get<int>(), 0);
  // Fewer than the full listing, so the country filter did remove something.
  EXPECT_LT(german["total"].get<int>(), kStations - kDisabled);
  for (const auto& s : stationsOf(german, cloud_->origin())) EXPECT_EQ(s.countryCode(), "DE");

  // The keyword matches names and tags in any case.
  const ordered_json jazz = get("stations", {{"q", "JaZz"}, {"limit", "100"}});
  EXPECT_GT(jazz["total"].get<int>(), 0);
  EXPECT_EQ(jazz["tooBroad"], false);
  for (const auto& s : stationsOf(jazz, cloud_->origin())) {
    bool matches = fold(s.name()).find("jazz") != std::string::npos;
    for (const auto& tag : s.tags())
      matches = matches || fold(tag).find("jazz") != std::string::npos;
    EXPECT_TRUE(matches) << s.name();
  }

  // Two filters narrow each other: each station returned has to satisfy the language and the tag,
  // not just one of them.
  const ordered_json both =
      get("stations", {{"language", "german"}, {"tag", "rock"}, {"limit", "100"}});
  EXPECT_GT(both["total"].get<int>(), 0);
  for (const auto& s : stationsOf(both, cloud_->origin())) {
    EXPECT_NE(std::find(s.language().begin(), s.language().end(), "german"), s.language().end());
    EXPECT_NE(std::find(s.tags().begin(), s.tags().end(), "rock"), s.tags().end());
  }

  for (const char* sort : {"name_asc", "name_desc"}) {
    std::vector<std::string> names;
    for (const auto& s :
         stationsOf(get("stations", {{"sort", sort}, {"limit", "100"}}), cloud_->origin())) {
      names.push_back(fold(s.name()));
    }
    // Reversing the descending list lets the one ascending check below serve both orders. The
    // names were folded first, so capitals do not affect the comparison.
    if (std::string(sort) == "name_desc") std::reverse(names.begin(), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << sort;
  }
}

// A refused query has to carry a status, a code that programs can act on and a message for people.
// The cases after the loop cover the local list, an unknown path, a wrong method and a malformed
// body.
TEST_F(DevCloudTest, BadQueriesAreRefusedWithTheErrorEnvelope) {
  struct Case {
    RadioApi::Query query;
    int status;
  };
  // These values are refused and not quietly corrected: an unknown sort key, a limit of 0, an
  // offset that is negative or not a number, and country codes that are not two capital letters. A
  // limit that is too large is not among them, because it is cut to 100.
  const Case cases[] = {
      {{{"sort", "popular"}}, 400}, {{{"limit", "0"}}, 400},    {{{"offset", "-1"}}, 400},
      {{{"offset", "ten"}}, 400},   {{{"country", "de"}}, 400}, {{{"country", "DEU"}}, 400},
  };
  for (const auto& c : cases) {
    const ApiException e = failure("GET", "stations", c.query);
    // Each case holds exactly one parameter, so the first pair is enough to identify it in the
    // message.
    EXPECT_EQ(e.status(), c.status) << c.query.front().first << "=" << c.query.front().second;
    EXPECT_EQ(e.code(), "invalid_query");
    EXPECT_FALSE(e.message().empty());
  }
  // Half a pair of coordinates is an error, while leaving both out is a valid question that the
  // next test asks. Latitude 91 lies just beyond the pole at 90.
  EXPECT_EQ(failure("GET", "local", {{"lat", "52.5"}}).status(), 400);
  EXPECT_EQ(failure("GET", "local", {{"lat", "91"}, {"lon", "0"}}).status(), 400);
  EXPECT_EQ(failure("GET", "no/such/endpoint").code(), "not_found");
  // The path exists but not for this method, hence 405 and not the not_found of the line above.
  EXPECT_EQ(failure("GET", "stations/batch").status(), 405);
  EXPECT_EQ(failure("POST", "stations/batch", {}, ordered_json{{"ids", "demo-00001"}}).status(),
            400);
}

TEST_F(DevCloudTest, LocalStationsByCoordinatesAndByCountry) {
  // The request below writes the coordinates out as text, while the distances are measured from
  // these constants. Both have to mean the same point, or the nearest-first check no longer fits
  // the answer.
  const double lat = devcloud::DemoPlace::kLatitude, lon = devcloud::DemoPlace::kLongitude;
  const ordered_json near = get(
      "local",
      {{"lat", "52.52"}, {"lon", "13.405"}, {"radiusKm", "200"}, {"offset", "0"}, {"limit", "50"}});
  EXPECT_EQ(near["needsCountrySelection"], false);
  EXPECT_EQ(near["countryCode"], "DE");
  EXPECT_EQ(near["tooBroad"], false);
  ASSERT_FALSE(near["items"].empty());
  // Starts at the smallest possible distance and then follows the list, so each item may be as far
  // away as the one before it or farther, up to the 200 km asked for.
  double previous = 0;
  for (const auto& item : near["items"]) {
    const double d = devcloud::distanceKm(lat, lon, item["geo_lat"], item["geo_long"]);
    EXPECT_LE(d, 200);
    EXPECT_GE(d, previous);
    previous = d;
  }
  // Called for the checks it makes on each station; the returned list is not needed.
  stationsOf(near, cloud_->origin());

  // In the middle of the Atlantic nothing is near, and no country either.
  const ordered_json ocean = get("local", {{"lat", "30.0"}, {"lon", "-40.0"}, {"radiusKm", "200"}});
  EXPECT_EQ(ocean["total"], 0);
  EXPECT_TRUE(ocean["items"].empty());
  EXPECT_EQ(ocean["needsCountrySelection"], true);
  EXPECT_TRUE(ocean["countryCode"].is_null());

  const ordered_json japan = get("local", {{"country", "JP"}, {"offset", "0"}, {"limit", "5"}});
  EXPECT_EQ(japan["needsCountrySelection"], false);
  EXPECT_EQ(japan["countryCode"], "JP");
  // Has to stop the test on failure, because the items are indexed further down.
  ASSERT_EQ(japan["items"].size(), 5u);
  const ordered_json japanMore = get("local", {{"country", "JP"}, {"offset", "5"}, {"limit", "5"}});
  // Both pages report the same total but start with different stations, so the offset moves the
  // window without changing the result set.
  EXPECT_EQ(japanMore["total"], japan["total"]);
  EXPECT_NE(japanMore["items"][0]["id"], japan["items"][0]["id"]);
  for (const auto& s : stationsOf(japan, cloud_->origin())) EXPECT_EQ(s.countryCode(), "JP");

  // With neither coordinates nor a country the call still succeeds, and the answer asks for a
  // country to be chosen.
  const ordered_json nowhere = get("local", {{"offset", "0"}, {"limit", "50"}});
  EXPECT_EQ(nowhere["needsCountrySelection"], true);
  EXPECT_EQ(nowhere["total"], 0);
}

TEST_F(DevCloudTest, FacetsBatchSingleStationAndDisabledList) {
  // The text is sent in capitals and looked for in small letters below, so this also covers
  // matching in any case. The match may lie anywhere within a value.
  const ordered_json tags = get("facets", {{"kind", "tag"}, {"q", "RO"}, {"limit", "100"}});
  ASSERT_FALSE(tags["items"].empty());
  EXPECT_EQ(tags["items"][0]["value"], "rock");  // starts with the text: listed first
  for (const auto& item : tags["items"]) {
    EXPECT_NE(item["value"].get<std::string>().find("ro"), std::string::npos);
    EXPECT_GT(item["count"].get<int>(), 0);
  }
  // An empty text matches everything, leaving the limit alone to bound the list.
  EXPECT_EQ(get("facets", {{"kind", "tag"}, {"q", ""}, {"limit", "3"}})["items"].size(), 3u);
  EXPECT_TRUE(get("facets", {{"kind", "tag"}, {"q", "zzzz"}})["items"].empty());

  const ordered_json disabled = get("catalog/disabled");
  ASSERT_EQ(disabled["items"].size(), static_cast<std::size_t>(kDisabled));
  const std::string off = disabled["items"][0];
  // Collects the ids of all pages: 30 requests with offsets 0 to 2900, the last returning 88
  // items. A set drops repeats, so reaching 2988 ids means that the pages neither overlap nor
  // leave gaps.
  std::set<std::string> listed;
  for (int offset = 0; offset < kStations; offset += 100) {
    const ordered_json page =
        get("stations", {{"offset", std::to_string(offset)}, {"limit", "100"}});
    for (const auto& item : page["items"]) listed.insert(item["id"]);
  }
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(kStations - kDisabled));
  EXPECT_EQ(listed.count(off), 0u);

  // The batch answers in the order asked, each known station once, disabled ones included.
  const ordered_json batch =
      post("stations/batch", {{"ids", {"demo-00002", "unknown", off, "demo-00002"}}});
  const auto stations = stationsOf(batch, cloud_->origin());
  // Four ids went in and two stations come out: the unknown id is left out without an error and
  // the repeated one is answered at its first place.
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_EQ(stations[0].id(), "demo-00002");
  EXPECT_EQ(stations[1].id(), off);

  EXPECT_EQ(Station::fromJson(get("stations/demo-00002")).id(), "demo-00002");
  // Written like a real id but beyond the 3000 stations there are, so the lookup itself has to
  // fail.
  const ApiException missing = failure("GET", "stations/demo-99999");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.code(), "not_found");
}

// Follows one account through its whole life with several signed-in devices. The order of the
// steps matters: each relies on the revision, the address, the password and the sessions that
// earlier steps left behind, and the state's revision goes from 0 to 1 to 2 on the way.
TEST_F(DevCloudTest, AccountFromRegistrationThroughSyncAndProfileChangesToDeletion) {
  const std::string email = uniqueAccount("Listener");
  Device anonymous;
  const std::string phoneToken =
      tokenOf(anonymous.call("POST", "auth/register", credentials(email, "first-secret")));
  // Sign-in finds the address in any case and opens a session of its own.
  const std::string desktopToken =
      tokenOf(anonymous.call("POST", "auth/login", credentials(fold(email), "first-secret")));
  EXPECT_NE(phoneToken, desktopToken);
  Device phone(phoneToken), desktop(desktopToken);

  const ordered_json profile = phone.call("GET", "me");
  EXPECT_TRUE(profile["id"].is_number_integer());
  EXPECT_EQ(profile["account"], email);
  EXPECT_EQ(profile["nickname"], email.substr(0, email.find('@')));
  EXPECT_EQ(profile["hasPassword"], true);
  EXPECT_EQ(desktop.call("GET", "me"), profile);

  // A state written against a revision the other device no longer holds is refused.
  const ordered_json fresh = desktop.call("GET", "me/state");
  // ordered_json compares objects member by member in their order, so comparisons like this one
  // also pin the order of the keys in the answer.
  EXPECT_EQ(fresh, ordered_json({{"revision", 0}, {"state", kEmptyState}}));
  // Holds a member that this program does not know, with an integer, a fraction and a null in it.
  // The server has to keep it and return it unchanged, so that one client does not destroy the
  // data of another.
  const ordered_json document = ordered_json::parse(
      R"({"favorites":[{"stationId":"demo-00002","playSeconds":60}],"recent":[],"alarms":[],)"
      R"("settings":{"language":"en"},"fromAnotherClient":{"kept":[1,2.5,null]}})");
  // The write names revision 0, which is the stored one, so it is accepted and answered with
  // revision 1.
  const ordered_json saved = phone.call("PUT", "me/state", {{"revision", 0}, {"state", document}});
  EXPECT_EQ(saved, ordered_json({{"revision", 1}, {"state", document}}));
  const ApiException stale =
      desktop.refused("PUT", "me/state", {{"revision", 0}, {"state", kEmptyState}});
  EXPECT_EQ(stale.status(), 409);
  EXPECT_EQ(stale.code(), "revision_conflict");
  EXPECT_EQ(stale.message(), "The state has changed on another device");
  // Revision 2 is ahead of the stored 1 and is refused just like the outdated 0: only an exact
  // match may write.
  EXPECT_EQ(desktop.refused("PUT", "me/state", {{"revision", 2}, {"state", kEmptyState}}).code(),
            "revision_conflict");
  // Shows that the two refused writes left the first one in place.
  EXPECT_EQ(desktop.call("GET", "me/state"), saved);
  // Having read revision 1, the desktop may write. The document is the same as before, and the
  // revision still rises to 2.
  EXPECT_EQ(desktop.call("PUT", "me/state", {{"revision", 1}, {"state", document}})["revision"], 2);

  // The nickname alone needs no password; a new address or password needs the current one.
  EXPECT_EQ(
      phone.call("PATCH", "me", {{"account", email}, {"nickname", "  Night Owl "}})["nickname"],
      "Night Owl");
  const std::string moved = uniqueAccount("Moved");
  // The current password is missing, wrong, missing again, and finally right except for one
  // capital letter. All four get the same answer, whether it is the address or the password that
  // is to change.
  const ordered_json needPassword[] = {
      {{"account", moved}},
      {{"account", moved}, {"currentPassword", "wrong-secret"}},
      {{"account", email}, {"newPassword", "second-secret"}},
      {{"account", email}, {"newPassword", "second-secret"}, {"currentPassword", "First-secret"}},
  };
  for (const auto& body : needPassword) {
    const ApiException e = phone.refused("PATCH", "me", body);
    EXPECT_EQ(e.status(), 403) << body.dump();
    EXPECT_EQ(e.code(), "wrong_password");
    EXPECT_EQ(e.message(), "Current password is incorrect");
  }
  const ordered_json changed = phone.call("PATCH", "me",
                                          {{"account", moved},
                                           {"nickname", "Night Owl"},
                                           {"currentPassword", "first-secret"},
                                           {"newPassword", "second-secret"}});
  // Compared as a whole: the id stays the same although the address, the nickname and the password
  // all changed in one request.
  EXPECT_EQ(changed, ordered_json({{"id", profile["id"]},
                                   {"account", moved},
                                   {"nickname", "Night Owl"},
                                   {"hasPassword", true}}));
  // The session that made the change goes on working, in contrast to the desktop's, which is
  // refused further down.
  EXPECT_EQ(phone.call("GET", "me"), changed);
  // The old address and the old password no longer sign in, and the other device must sign in
  // again; the state stays with the account.
  EXPECT_EQ(anonymous.refused("POST", "auth/login", credentials(email, "first-secret")).status(),
            401);
  EXPECT_EQ(anonymous.refused("POST", "auth/login", credentials(moved, "first-secret")).status(),
            401);
  EXPECT_EQ(desktop.refused("GET", "me/state").status(), 401);
  Device laptop(tokenOf(anonymous.call("POST", "auth/login", credentials(moved, "second-secret"))));
  // Still at revision 2: neither the new address nor the new password touched the state.
  EXPECT_EQ(laptop.call("GET", "me/state")["revision"], 2);

  // Signing out ends that session only, and only once.
  EXPECT_EQ(phone.call("POST", "auth/logout"), ordered_json::object());
  for (const char* path : {"me", "me/state"}) {
    const ApiException e = phone.refused("GET", path);
    EXPECT_EQ(e.status(), 401) << path;
    EXPECT_EQ(e.code(), "unauthorized");
    EXPECT_EQ(e.message(), "Login required");
  }
  // The token is already invalid, so signing out again is refused like any other request that
  // needs a session.
  EXPECT_EQ(phone.refused("POST", "auth/logout").code(), "unauthorized");
  EXPECT_EQ(laptop.call("GET", "me")["account"], moved);

  // Deleting needs the password and takes the sessions and the state along.
  for (const ordered_json& body :
       {ordered_json::object(), ordered_json{{"currentPassword", "first-secret"}}}) {
    // Refused without a password and also with the one that was replaced earlier. The laptop stays
    // signed in, which the accepted request below depends on.
    EXPECT_EQ(laptop.refused("DELETE", "me", body).code(), "wrong_password") << body.dump();
  }
  EXPECT_EQ(laptop.call("DELETE", "me", ordered_json{{"currentPassword", "second-secret"}}),
            ordered_json::object());
  EXPECT_EQ(laptop.refused("GET", "me").status(), 401);
  // A deleted account answers as an unknown address or a wrong password does, with no code of its
  // own.
  EXPECT_EQ(anonymous.refused("POST", "auth/login", credentials(moved, "second-secret")).code(),
            "invalid_credentials");
  const std::string renewedToken =
      tokenOf(anonymous.call("POST", "auth/register", credentials(moved, "third-secret")));
  Device renewed(renewedToken);
  // Deleting freed the address, and the new account under it starts from the empty state at
  // revision 0 instead of inheriting the old one.
  EXPECT_EQ(renewed.call("GET", "me/state"), fresh);
  const std::int64_t renewedId = renewed.call("GET", "me")["id"];
  // The database check below searches by account id, so its result means something only if the new
  // account did not take over the old id.
  EXPECT_NE(renewedId, profile["id"]);

  // In the database nothing is left of the deleted account, and the password and the token of
  // the new one are not there in the clear, nor the password as its plain hash.
  sqlite3* db = nullptr;
  // A second connection to a database that the running server has open, read-only so that the test
  // cannot change it.
  ASSERT_EQ(sqlite3_open_v2((fs::path(TAVIREL_DEVCLOUD_TEST_DATA) / "accounts.sqlite").c_str(), &db,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  {
    // The enclosing block ends the lifetime of both statements before sqlite3_close, which answers
    // SQLITE_BUSY while prepared statements are still open. The query adds up three counts, so a
    // result of 0 means that accounts, sessions and states are all free of the old id.
    devcloud::Statement left(db,
                             "SELECT (SELECT COUNT(*) FROM accounts WHERE id = ?1) + (SELECT "
                             "COUNT(*) FROM sessions WHERE account_id = ?1) + (SELECT COUNT(*) "
                             "FROM states WHERE account_id = ?1)");
    left.bind(1, profile["id"].get<std::int64_t>());
    ASSERT_TRUE(left.step());
    EXPECT_EQ(left.integer(0), 0);
    gchar* plainHash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "third-secret", -1);
    // Counts the rows that would give a secret away: the password itself or its bare SHA-256 in
    // the password column, the token itself in the session, or an empty salt. The expected result
    // is 0.
    devcloud::Statement clear(db,
                              "SELECT COUNT(*) FROM accounts a JOIN sessions s ON s.account_id = "
                              "a.id WHERE a.id = ?1 AND (a.password_hash IN (?2, ?3) OR "
                              "s.token_hash = ?4 OR a.salt = '')");
    clear.bind(1, renewedId);
    clear.bind(2, std::string("third-secret"));
    clear.bind(3, std::string(plainHash));
    clear.bind(4, renewedToken);
    g_free(plainHash);
    ASSERT_TRUE(clear.step());
    EXPECT_EQ(clear.integer(0), 0);
  }
  sqlite3_close(db);
}

// In each case one thing is wrong and the rest is right, so the answer can be traced to that one
// thing. The address is registered in mixed case and tried again in capitals.
TEST_F(DevCloudTest, TakenAddressesWrongPasswordsOldClientsAndUnknownTokensAreRefused) {
  const std::string email = uniqueAccount("Owner");
  gchar* upper = g_ascii_strup(email.c_str(), -1);
  const std::string shouted = upper;
  g_free(upper);
  Device anonymous;
  ordered_json registration = credentials(email, "right-secret");
  registration["nickname"] = "Owner";
  const std::string token = tokenOf(anonymous.call("POST", "auth/register", registration));
  ordered_json oldLogin = credentials(email, "right-secret");
  // The password is correct, which leaves the version as the only reason for the refusal.
  oldLogin["clientVersion"] = "0.0.0";
  ordered_json oldRegistration = credentials(uniqueAccount("Old"), "right-secret");
  oldRegistration["clientVersion"] = "0.0.0";

  struct Case {
    const char* what;
    const char* path;
    ordered_json body;
    int status;
    const char* code;
    const char* message;
  };
  // A wrong password and an unknown address have to give the same status, code and message, so the
  // answer does not tell whether an address is registered.
  const Case cases[] = {
      {"the same address in capitals", "auth/register", credentials(shouted, "other-secret"), 409,
       "account_exists", "This email is already registered"},
      {"a wrong password", "auth/login", credentials(email, "wrong-secret"), 401,
       "invalid_credentials", "Incorrect email or password"},
      {"an unknown address", "auth/login", credentials(uniqueAccount("Nobody"), "right-secret"),
       401, "invalid_credentials", "Incorrect email or password"},
      {"an old client signing in", "auth/login", oldLogin, 426, "upgrade_required",
       "This version is too old"},
      {"an old client registering", "auth/register", oldRegistration, 426, "upgrade_required",
       "This version is too old"},
  };
  for (const auto& c : cases) {
    const ApiException e = anonymous.refused("POST", c.path, c.body);
    EXPECT_EQ(e.status(), c.status) << c.what;
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_EQ(e.message(), c.message) << c.what;
  }
  // The account kept its nickname and its session through the refused attempts on it.
  EXPECT_EQ(Device(token).call("GET", "me")["nickname"], "Owner");

  // Another account cannot move to the address either.
  const std::string second = uniqueAccount("Second");
  Device other(
      tokenOf(anonymous.call("POST", "auth/register", credentials(second, "second-secret"))));
  // The right password is given here, so the refusal can only come from the address. The 409 is
  // the same answer that registering it gets.
  const ApiException taken =
      other.refused("PATCH", "me", {{"account", shouted}, {"currentPassword", "second-secret"}});
  EXPECT_EQ(taken.status(), 409);
  EXPECT_EQ(taken.code(), "account_exists");
  EXPECT_EQ(other.call("GET", "me")["account"], second);

  // Tokens match exactly: no token, an unknown one and a changed one are all strangers.
  gchar* shoutedToken = g_ascii_strup(token.c_str(), -1);
  // The last three are near misses made from the real token: its letters in capitals, one
  // character added and one taken away.
  const std::optional<std::string> strangers[] = {
      std::nullopt, std::string(64, '0'), std::string(shoutedToken), token + "0", token.substr(1)};
  // The array above holds its own copy of the text, so GLib's buffer can go now.
  g_free(shoutedToken);
  for (const auto& stranger : strangers) {
    const ApiException e = Device(stranger).refused("GET", "me");
    EXPECT_EQ(e.status(), 401) << stranger.value_or("(none)");
    EXPECT_EQ(e.code(), "unauthorized");
  }
}

// Sends bodies that are broken in different ways with a valid token, so that requests needing a
// session fail because of the body and not with 401. It then checks that none of them left
// anything behind.
TEST_F(DevCloudTest, MalformedAccountAndStateBodiesAreRefused) {
  Device anonymous;
  const std::string token = tokenOf(
      anonymous.call("POST", "auth/register", credentials(uniqueAccount("Bodies"), "body-secret")));
  // Builds 100 arrays inside one another within the state. With the two objects around them that
  // makes 102 levels of correct JSON, so it has to be refused for its depth and not for its
  // syntax.
  std::string deep = R"({"revision":0,"state":{"x":)";
  for (int i = 0; i < 100; ++i) deep += "[";
  for (int i = 0; i < 100; ++i) deep += "]";
  deep += "}}";

  struct Case {
    HttpMethod method;
    const char* path;
    std::string body;
    int status;
  };
  // Among the less obvious cases, the seven-character password is one short of the eight needed,
  // and the length counts characters and not bytes. A revision has to be a whole number: text, 0.5
  // and 18446744073709551615, which is above the signed 64-bit range, are all refused. The two
  // bodies at the end are one byte over their limits, the smallest size that has to fail.
  const Case cases[] = {
      {HttpMethod::kPost, "auth/register", "", 400},
      {HttpMethod::kPost, "auth/register", "[]", 400},
      {HttpMethod::kPost, "auth/register", R"({"account":)", 400},
      {HttpMethod::kPost, "auth/register", R"({"password":"long-enough"})", 400},
      {HttpMethod::kPost, "auth/register", R"({"account":"no-at-sign","password":"long-enough"})",
       400},
      {HttpMethod::kPost, "auth/register", R"({"account":"a@localhost","password":"long-enough"})",
       400},
      {HttpMethod::kPost, "auth/register",
       R"({"account":"a b@example.org","password":"long-enough"})", 400},
      {HttpMethod::kPost, "auth/register", R"({"account":"@example.org","password":"long-enough"})",
       400},
      {HttpMethod::kPost, "auth/register",
       R"({"account":"seven@example.org","password":"1234567"})", 400},
      // Eight bytes, but four characters.
      {HttpMethod::kPost, "auth/register", R"({"account":"umlaut@example.org","password":"äöüß"})",
       400},
      {HttpMethod::kPost, "auth/register",
       R"({"account":"number@example.org","password":12345678})", 400},
      {HttpMethod::kPost, "auth/register",
       R"({"account":"nick@example.org","password":"long-enough","nickname":7})", 400},
      {HttpMethod::kPost, "auth/login", R"({"account":"nick@example.org"})", 400},
      {HttpMethod::kPatch, "me", R"({"nickname":"   "})", 400},
      {HttpMethod::kPatch, "me", R"({"account":"not-an-address"})", 400},
      {HttpMethod::kPatch, "me", R"({"newPassword":"short","currentPassword":"body-secret"})", 400},
      {HttpMethod::kDelete, "me", "", 400},
      {HttpMethod::kPut, "me/state", "", 400},
      {HttpMethod::kPut, "me/state", R"({"revision":"0","state":{}})", 400},
      {HttpMethod::kPut, "me/state", R"({"revision":0.5,"state":{}})", 400},
      {HttpMethod::kPut, "me/state", R"({"revision":18446744073709551615,"state":{}})", 400},
      {HttpMethod::kPut, "me/state", R"({"revision":0,"state":[]})", 400},
      {HttpMethod::kPut, "me/state", R"({"revision":0,"state":null})", 400},
      {HttpMethod::kPut, "me/state", R"({"revision":0})", 400},
      {HttpMethod::kPut, "me/state", R"({"state":{}})", 400},
      {HttpMethod::kPut, "me/state", deep, 400},
      // Bodies are bounded before they are read; the state has the larger bound.
      {HttpMethod::kPost, "auth/login", std::string(devcloud::kMaxRequestBodyBytes + 1, ' '), 413},
      {HttpMethod::kPut, "me/state", std::string(devcloud::kMaxStateBodyBytes + 1, ' '), 413},
  };
  for (const auto& c : cases) {
    const auto [status, body] = rawCall(c.method, c.path, c.body, token);
    // Cut to 80 characters, because the oversized bodies would otherwise flood a failure message.
    const std::string what = std::string(c.path) + " " + c.body.substr(0, 80);
    EXPECT_EQ(status, c.status) << what;
    // The table holds only two statuses, so anything other than 400 is expected to be the size
    // error.
    EXPECT_EQ(body["error"]["code"], c.status == 400 ? "invalid_request" : "body_too_large")
        << what;
    EXPECT_TRUE(body["error"]["message"].is_string()) << what;
  }

  // Nothing refused was stored, and a state well above the general limit is taken.
  Device device(token);
  EXPECT_EQ(device.call("GET", "me/state"),
            ordered_json({{"revision", 0}, {"state", kEmptyState}}));
  // 3000 favorites bring the state above the limit for ordinary requests while it stays within the
  // larger one for states.
  ordered_json big = kEmptyState;
  for (int i = 0; i < 3000; ++i) {
    big["favorites"].push_back({{"stationId", "demo-" + std::to_string(i)}, {"playSeconds", i}});
  }
  // Guards the check below: if the general limit were raised above this size, storing the state
  // would no longer show that states have a limit of their own.
  ASSERT_GT(big.dump().size(), devcloud::kMaxRequestBodyBytes);
  EXPECT_EQ(device.call("PUT", "me/state", {{"revision", 0}, {"state", big}})["state"], big);
}

// The suite's server was given no release, so it has none to offer. A release with bad details has
// to be refused as soon as a server is built with it, before any client can ask.
TEST_F(DevCloudTest, UpdateCheckAnnouncesNothingByDefaultAndRefusesBadReleases) {
  EXPECT_EQ(get("releases/latest", {{"platform", "linux"}, {"build", "87"}, {"channel", "stable"}}),
            ordered_json({{"available", false}}));
  EXPECT_EQ(failure("GET", "releases/latest", {{"build", "latest"}}).code(), "invalid_query");

  // A directory of its own, since the suite's server is already running on the shared test data.
  const fs::path dir = makeTempDir();
  // In turn: no version, a version with a space in it, an address that is not https, an https
  // address without a host, and 5000 bytes of text in the middle field. The other details of each
  // entry are valid in other entries or tests.
  const devcloud::DemoRelease bad[] = {
      {"", "", "https://tavirel.example/"},
      {"1.7.0 beta", "", "https://tavirel.example/"},
      {"1.7.0", "", "http://tavirel.example/"},
      {"1.7.0", "", "https:///no-host"},
      {"1.7.0", std::string(5000, 'n'), "https://tavirel.example/"},
  };
  for (const auto& release : bad) {
    EXPECT_THROW(DevCloud(*clock_, {.dataDir = dir, .release = release}), std::invalid_argument)
        << release.version << " " << release.url;
  }
  fs::remove_all(dir);
}

// Days inside the published calendar follow its exceptions, and days outside it count as workdays
// from Monday to Friday. The complete flag says whether the whole range was covered by published
// data.
TEST_F(DevCloudTest, ChinaWorkdaysFollowTheOfficialCalendarThenPlainWeeks) {
  // Saturday 14 February 2026 is worked; the Spring Festival holiday runs from the 15th.
  EXPECT_EQ(get("calendar/china-workdays", {{"from", "2026-02-14"}, {"days", "3"}}),
            ordered_json::parse(R"({"items":[{"date":"2026-02-14","workday":true},)"
                                R"({"date":"2026-02-15","workday":false},)"
                                R"({"date":"2026-02-16","workday":false}],)"
                                R"("through":"2026-02-16","officialThrough":"2026-12-31",)"
                                R"("complete":true})"));

  // A year by default, here reaching into 2027, which is not published yet: plain weeks.
  const ordered_json year = get("calendar/china-workdays", {{"from", "2026-06-01"}});
  // No leap day falls into this range, so 365 days from 1 June 2026 end on 31 May 2027, with both
  // ends counted.
  ASSERT_EQ(year["items"].size(), 365u);
  EXPECT_EQ(year["through"], "2027-05-31");
  // One day beyond officialThrough is enough to make an answer incomplete, and this range runs
  // five months past it.
  EXPECT_EQ(year["complete"], false);
  std::map<std::string, bool> workday;
  for (const auto& item : year["items"]) workday[item["date"]] = item["workday"];
  EXPECT_FALSE(workday.at("2026-10-01"));  // Thursday, National Day
  EXPECT_TRUE(workday.at("2026-10-10"));   // Saturday, worked
  // New Year's Day counts as a workday here, which shows that no holiday is guessed for a year
  // without published data.
  EXPECT_TRUE(workday.at("2027-01-01"));   // Friday
  EXPECT_FALSE(workday.at("2027-01-02"));  // Saturday
  EXPECT_TRUE(workday.at("2027-02-08"));   // Monday

  // The last published day is still covered, so the border belongs to the official part.
  EXPECT_EQ(get("calendar/china-workdays", {{"from", "2026-12-31"}, {"days", "1"}})["complete"],
            true);
  const ordered_json before =
      get("calendar/china-workdays", {{"from", "2023-12-31"}, {"days", "2"}});
  // The range begins one day before the published years, which makes it incomplete. The second day
  // is a Monday and yet off, so it did come from the official calendar and not from the plain
  // week.
  EXPECT_EQ(before["complete"], false);
  EXPECT_EQ(before["items"][1], ordered_json::parse(R"({"date":"2024-01-01","workday":false})"));

  // The start date is required and has to be a real day written as YYYY-MM-DD: a month of one
  // digit, 30 February and a time after the date are refused. The number of days must be a number
  // from 1 up, and 401 is too many.
  const RadioApi::Query bad[] = {
      {},
      {{"from", "2026-2-14"}},
      {{"from", "2026-02-30"}},
      {{"from", "2026-02-14T00:00:00Z"}},
      {{"from", "2026-02-14"}, {"days", "0"}},
      {{"from", "2026-02-14"}, {"days", "401"}},
      {{"from", "2026-02-14"}, {"days", "a year"}},
  };
  for (const auto& query : bad) {
    const ApiException e = failure("GET", "calendar/china-workdays", query);
    EXPECT_EQ(e.status(), 400);
    EXPECT_EQ(e.code(), "invalid_query");
  }
  EXPECT_EQ(failure("POST", "calendar/china-workdays", {}, ordered_json::object()).status(), 405);
}

// The inputs cover wrong shapes, a day that does not exist, a day listed under another year, a
// range that runs backwards, a day both off and worked, text in place of a list, years with a gap
// between them and a key that is not a year. Loading has to throw for each.
TEST(DevCloudCalendarTest, MalformedCalendarsAreRefused) {
  for (const char* text : {
           "[]",
           "{}",
           R"({"2024": {"off": ["2024-02-30"]}})",
           R"({"2024": {"off": ["2025-01-01"]}})",
           R"({"2024": {"off": ["2024-02-17/2024-02-10"]}})",
           R"({"2024": {"off": ["2024-02-10"], "work": ["2024-02-10"]}})",
           R"({"2024": {"work": "2024-02-04"}})",
           R"({"2024": {}, "2026": {}})",
           R"({"year": {}})",
       }) {
    EXPECT_THROW(devcloud::ChinaCalendar::fromJson(text), std::invalid_argument) << text;
  }
}

// Uses a real clock of its own, as time on the suite's clock stands still unless a test advances
// it.
TEST_F(DevCloudTest, ServesLogosAndTheIpLookup) {
  GLibClock clock;
  HttpClient client(clock);
  const std::string logo = devcloud::logoPath(7);
  HttpResponse ok = async::runUntilComplete(
      client.open(HttpMethod::kGet, cloud_->origin() + "/station-logos/" + logo).send());
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.mimeType(), "image/png");
  const Bytes png = async::runUntilComplete(ok.readAll(1 << 20));
  ASSERT_GT(png.size(), 8u);
  // A PNG file starts with an eight-byte signature whose second to fourth bytes spell its name.
  // The size check above makes sure that these bytes exist.
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");

  // Each path misses the valid form in one or two places: logo 99 in directory 07, a directory
  // without its leading zero and a plain file name, and the right name with another extension. All
  // have to be 404.
  for (const char* path : {"/station-logos/07/demo-logo-99.png", "/station-logos/7/x.png",
                           "/station-logos/07/demo-logo-07.webp"}) {
    HttpResponse refused =
        async::runUntilComplete(client.open(HttpMethod::kGet, cloud_->origin() + path).send());
    EXPECT_EQ(refused.status(), 404) << path;
  }

  // Points the location service at the demo cloud in place of its usual address lookup, so the
  // answer is the demo place, and kIp shows which way it was found.
  LocalLocationService service(clock, {.ipServiceBase = cloud_->origin()});
  const LocalLocation place = async::runUntilComplete(service.resolve());
  EXPECT_EQ(place.source(), LocalLocation::kIp);
  EXPECT_EQ(place.label(), "Berlin · DE");
  EXPECT_EQ(place.latitude(), devcloud::DemoPlace::kLatitude);
}

// Reads the body until it holds at least `size` bytes.
std::string readAtLeast(HttpResponse& response, std::size_t size, std::string body = {}) {
  // Chunks are added whole, so the result is often longer than asked for; it is shorter when the
  // stream ends first. Passing an earlier result in as the body continues from where that one
  // stopped.
  while (body.size() < size) {
    auto chunk = async::runUntilComplete(response.nextChunk());
    if (!chunk) break;
    body.append(chunk->begin(), chunk->end());
  }
  return body;
}

// Returns with the body still unread. A live stream has no end, so callers take just the chunks
// they need instead of reading it all.
HttpResponse openStream(HttpClient& client, const std::string& url, bool metadata) {
  HttpRequest request = client.open(HttpMethod::kGet, url);
  if (metadata) request.setHeader("Icy-MetaData", "1");
  return async::runUntilComplete(request.send());
}

// In this stream format a length byte follows every kMetaint bytes of audio, and after it come 16
// times that many bytes of text, filled up with zero bytes. The test walks this layout by hand,
// then checks that a client that does not ask for titles gets the audio alone.
TEST_F(DevCloudTest, IcyStreamCarriesTitlesEveryMetaintBytesWhenAsked) {
  HttpClient client(*clock_);
  const std::string url = cloud_->origin() + "/streams/tones.mp3";
  constexpr std::size_t kMetaint = LiveStreams::kMetaInterval;
  {
    HttpResponse stream = openStream(client, url, true);
    EXPECT_EQ(stream.status(), 200);
    EXPECT_EQ(stream.mimeType(), "audio/mpeg");
    EXPECT_EQ(stream.header("icy-metaint"), std::to_string(kMetaint));
    // The burst alone holds the first two blocks.
    std::string body = readAtLeast(stream, 2 * kMetaint + 2 + 255 * 16);
    // The length byte lies right behind the first run of audio and counts units of 16, so 3 means
    // 48 bytes. Without the cast a value above 127 could turn negative. The read above allows for
    // two runs of audio, two length bytes and the longest first block, 255 * 16 = 4080 bytes.
    const std::size_t length = static_cast<unsigned char>(body[kMetaint]) * 16u;
    ASSERT_GT(length, 0u);
    const std::string block = body.substr(kMetaint + 1, length);
    EXPECT_EQ(block.substr(0, block.find('\0')),
              "StreamTitle='" + cloud_->streams().currentTitle() + "';");
    // The audio between the blocks is whole MP3 frames from the first byte on.
    EXPECT_NO_THROW(devcloud::indexMp3(body.substr(0, kMetaint)));
    // The title did not change: the next block is empty.
    EXPECT_EQ(body[kMetaint + 1 + length + kMetaint], '\0');

    // Later the stream goes on at the clock's pace and announces the next title once.
    const std::string before = cloud_->streams().currentTitle();
    // Moves the clock a second at a time, at most 21 times, and stops at the change, so that the
    // stream is caught shortly after the new title begins. The ASSERT_NE below fails if no change
    // came.
    for (int i = 0; i <= 20 && cloud_->streams().currentTitle() == before; ++i) {
      clock_->advance(1s);
    }
    const std::string after = cloud_->streams().currentTitle();
    ASSERT_NE(before, after);
    clock_->advance(2s);  // a block boundary or two past the change, well before the next one
    // The position just past the first title block, where the second run of audio starts.
    std::size_t at = kMetaint + 1 + length;
    std::string seen;
    while (seen.empty()) {
      // Jumps over one run of audio to the next length byte. A length of 0 leaves the text empty
      // and the loop goes on, so the first block with content has to be the new title; an old
      // title sent again would be caught by the comparison below.
      at += kMetaint;
      body = readAtLeast(stream, at + 1, std::move(body));
      ASSERT_GT(body.size(), at) << "the stream ended";
      const std::size_t next = static_cast<unsigned char>(body[at]) * 16u;
      // The length is known only now, so the rest of the block is fetched before it is cut out.
      body = readAtLeast(stream, at + 1 + next, std::move(body));
      seen = body.substr(at + 1, next);
      at += 1 + next;
    }
    EXPECT_EQ(seen.substr(0, seen.find('\0')), "StreamTitle='" + after + "';");
  }
  // A listener that hangs up is let go.
  EXPECT_TRUE(testing::runMainLoopUntil([&] {
    // The clock has to be moved inside the condition, because virtual time stands still while the
    // main loop runs. The listener hung up when the response went out of scope above.
    clock_->advance(100ms);
    return cloud_->streams().listenerCount() == 0;
  }));

  // Without asking, the stream is MP3 alone.
  HttpResponse plain = openStream(client, url, false);
  EXPECT_FALSE(plain.header("icy-metaint").has_value());
  // Long enough to reach past the places where titles would be inserted, so stray title data would
  // lie in the middle of the audio.
  const std::string audio = readAtLeast(plain, 3 * kMetaint);
  const devcloud::AudioLoop frames = devcloud::indexMp3(audio);
  EXPECT_GT(frames.bytes.size(), audio.size() - 2000);  // only the last frame may be cut
}

// Asks for titles all the same, to show that this stream ignores the request and announces no
// interval.
TEST_F(DevCloudTest, AacStreamIsPlainAdts) {
  HttpClient client(*clock_);
  HttpResponse stream = openStream(client, cloud_->origin() + "/streams/tones.aac", true);
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.mimeType(), "audio/aac");
  EXPECT_FALSE(stream.header("icy-metaint").has_value());
  const std::string audio = readAtLeast(stream, 20000);
  // Nearly all the bytes have to belong to whole frames; the 2000 spare bytes allow for a last
  // frame that the read cut off.
  EXPECT_GT(devcloud::indexAdts(audio).bytes.size(), audio.size() - 2000);
}

// The parts of a playlist that the test compares. A sequence of -1 means that the playlist had no
// sequence line.
struct Playlist {
  long long sequence = -1;
  std::vector<std::string> segments;
  bool ended = false;
  int discontinuities = 0;
};

Playlist fetchPlaylist(HttpClient& client, const std::string& url) {
  HttpResponse response = async::runUntilComplete(client.open(HttpMethod::kGet, url).send());
  EXPECT_EQ(response.status(), 200);
  const Bytes bytes = async::runUntilComplete(response.readAll(1 << 16));
  const std::string text(bytes.begin(), bytes.end());
  Playlist playlist;
  for (const auto& [name, seconds] : devcloud::parseSegmentList(text)) {
    EXPECT_GT(seconds, 1.0);
    playlist.segments.push_back(name);
  }
  const auto at = text.find("#EXT-X-MEDIA-SEQUENCE:");
  // The tag with its colon is 22 characters long, and stoll stops at the end of the line.
  if (at != std::string::npos) playlist.sequence = std::stoll(text.substr(at + 22));
  playlist.ended = text.find("#EXT-X-ENDLIST") != std::string::npos;
  // The line break is part of the search text so that the longer tag EXT-X-DISCONTINUITY-SEQUENCE
  // is not counted as a seam.
  for (auto pos = text.find("#EXT-X-DISCONTINUITY\n"); pos != std::string::npos;
       pos = text.find("#EXT-X-DISCONTINUITY\n", pos + 1)) {
    ++playlist.discontinuities;
  }
  return playlist;
}

// Fetches the playlist three times, with the clock moved in between, and compares each with the
// one before. The starting position depends on how far earlier tests moved the shared clock, so no
// fixed sequence number is expected.
TEST_F(DevCloudTest, HlsPlaylistSlidesWithTheClock) {
  HttpClient client(*clock_);
  const std::string base = cloud_->origin() + "/streams/";
  const Playlist now = fetchPlaylist(client, base + "live.m3u8");
  ASSERT_EQ(now.segments.size(), static_cast<std::size_t>(LiveStreams::kListedSegments));
  EXPECT_FALSE(now.ended);
  // A segment's name is its sequence number: a playlist at sequence 7 starts with hls/7.ts.
  EXPECT_EQ(now.segments.front(), "hls/" + std::to_string(now.sequence) + ".ts");

  HttpResponse segment =
      async::runUntilComplete(client.open(HttpMethod::kGet, base + now.segments.back()).send());
  EXPECT_EQ(segment.status(), 200);
  EXPECT_EQ(segment.mimeType(), "video/mp2t");
  const Bytes ts = async::runUntilComplete(segment.readAll(1 << 22));
  ASSERT_FALSE(ts.empty());
  EXPECT_EQ(ts[0], 0x47);  // MPEG-TS sync byte

  // A segment not made yet is not there.
  const std::string future = "hls/" + std::to_string(now.sequence + 20) + ".ts";
  EXPECT_EQ(async::runUntilComplete(client.open(HttpMethod::kGet, base + future).send()).status(),
            404);

  clock_->advance(
      std::chrono::milliseconds(static_cast<int>(devcloud::kHlsSegmentSeconds * 1000 + 100)));
  // The clock moved by one segment and 100 ms more, enough to cross one segment border. The window
  // therefore slides by one, and what was second in the list is now first.
  const Playlist later = fetchPlaylist(client, base + "live.m3u8");
  EXPECT_EQ(later.sequence, now.sequence + 1);
  EXPECT_EQ(later.segments.front(), now.segments[1]);

  // Past the end of the pre-made segments it loops on, marking the seam.
  clock_->advance(std::chrono::seconds(static_cast<int>(3 * devcloud::kHlsSegmentSeconds)));
  const Playlist looped = fetchPlaylist(client, base + "live.m3u8");
  // The advance is cut to whole seconds and may fall a little short of three segments, so the test
  // asks for more than two steps and not for exactly three.
  EXPECT_GT(looped.sequence, later.sequence + 2);
  EXPECT_EQ(looped.discontinuities, 1);
  EXPECT_EQ(
      async::runUntilComplete(client.open(HttpMethod::kGet, base + now.segments.front()).send())
          .status(),
      200);  // recent segments stay fetchable a while
}

// The program on the shared test data, run through `env` with extra variables.
struct RunningCloud {
  // The port stays 0 until it has been read from the file that the program writes.
  std::unique_ptr<ChildProcess> child;
  int port = 0;
};

RunningCloud startProgram(const fs::path& dir, std::vector<std::string> variables,
                          std::vector<std::string> extra) {
  // The appearance of this file is the sign that the program is ready. One left by an earlier run
  // in the same directory would end the wait at once with an old port.
  fs::remove(dir / "port");
  ProcessOptions options;
  // env sets the NAME=value arguments that come first and then replaces itself with the program,
  // so the child that is later interrupted is the program itself.
  options.arguments = {"env"};
  options.arguments.insert(options.arguments.end(), variables.begin(), variables.end());
  for (std::string argument :
       {std::string(TAVIREL_DEVCLOUD_PROGRAM), std::string("--data"),
        std::string(TAVIREL_DEVCLOUD_TEST_DATA), std::string("--quick"), std::string("--stations"),
        std::string("200"), std::string("--port-file"), (dir / "port").string()}) {
    options.arguments.push_back(std::move(argument));
  }
  options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
  RunningCloud cloud{ChildProcess::start(std::move(options))};
  // Waits for the file or for the child's end, whichever comes first, so a program that fails at
  // the start does not hold the test up for the full 90 seconds. Its last error output goes into
  // the message.
  EXPECT_TRUE(testing::runMainLoopUntil(
      [&] { return fs::exists(dir / "port") || !cloud.child->running(); }, 90s))
      << cloud.child->tail(ProcessOutput::standardError);
  EXPECT_TRUE(cloud.child->running()) << cloud.child->tail(ProcessOutput::standardError);
  // If the file cannot be opened the port keeps its 0, which the callers check for before they
  // connect.
  std::ifstream(dir / "port") >> cloud.port;
  return cloud;
}

// Interrupts the program; returns its request log.
std::string stopProgram(RunningCloud& cloud) {
  // The log is read only after the program has exited, so it includes what was written last. An
  // interrupt has to count as a normal stop with a successful exit.
  EXPECT_TRUE(cloud.child->interrupt());
  const ProcessExit exit = async::runUntilComplete(cloud.child->wait());
  EXPECT_TRUE(exit.succeeded()) << exit.describe();
  return cloud.child->tail(ProcessOutput::standardError);
}

// Runs the program twice on the same data. The first run creates an account and a state and is
// then interrupted; the second has to find both, which shows that stopping this way loses nothing.
// The release comes from arguments the first time and from an environment variable the second
// time.
TEST(DevCloudProgramTest, StartsAnswersKeepsAccountsAcrossRestartsAndStopsOnInterrupt) {
  const fs::path dir = makeTempDir();
  GLibClock clock;
  const std::string email = uniqueAccount("Restart");
  const ordered_json document = ordered_json::parse(
      R"({"favorites":[{"stationId":"demo-00007"}],"recent":[],"alarms":[],"settings":{}})");
  std::string token;
  {
    RunningCloud cloud = startProgram(
        dir, {}, {"--release", "1.7.0", "--release-url", "https://tavirel.example/releases/1.7.0"});
    ASSERT_GT(cloud.port, 0);
    RadioApi api(clock, "http://127.0.0.1:" + std::to_string(cloud.port));
    const ordered_json page = async::runUntilComplete(api.call("GET", "stations"));
    // With one station in 250 disabled, 200 / 250 rounds down to 0, so all of them are listed.
    EXPECT_EQ(page["total"], 200);
    EXPECT_EQ(page["tooBroad"], false);  // 200 stations are not too many

    const ordered_json release = async::runUntilComplete(api.call(
        "GET", "releases/latest", {}, RadioApi::Query{{"platform", "linux"}, {"build", "87"}}));
    EXPECT_EQ(release["available"], true);
    EXPECT_EQ(release["release"]["version"], "1.7.0");
    EXPECT_EQ(release["release"]["url"], "https://tavirel.example/releases/1.7.0");
    // No notes were given on the command line, so the program has to supply some text itself.
    EXPECT_FALSE(release["release"]["notes"].get<std::string>().empty());

    token = tokenOf(async::runUntilComplete(
        api.call("POST", "auth/register", credentials(email, "restart-secret"))));
    api.setToken(token);
    async::runUntilComplete(
        api.call("PUT", "me/state", ordered_json{{"revision", 0}, {"state", document}}));

    const std::string log = stopProgram(cloud);
    // Every request was logged on one line, with the client's identity noted, and no secret.
    EXPECT_NE(log.find("GET /api/v1/stations -> 200 client=linux/"), std::string::npos) << log;
    EXPECT_NE(log.find("POST /api/v1/auth/register -> 200"), std::string::npos) << log;
    // The password, the token and the name of the authorization scheme stand for the parts of a
    // request that must stay out of the log.
    for (const std::string& secret :
         {std::string("restart-secret"), token, std::string("Bearer")}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
  }

  // Started again, with the release named in the environment: the account, its state and its
  // session are still there.
  RunningCloud cloud = startProgram(dir, {"TAVIREL_DEVCLOUD_RELEASE=1.8.0"}, {});
  ASSERT_GT(cloud.port, 0);
  RadioApi api(clock, "http://127.0.0.1:" + std::to_string(cloud.port));
  const ordered_json release = async::runUntilComplete(api.call("GET", "releases/latest"));
  EXPECT_EQ(release["release"]["version"], "1.8.0");
  // Only the version was named this time, so the address is the program's own and still has to use
  // https.
  EXPECT_EQ(release["release"]["url"].get<std::string>().rfind("https://", 0), 0u);
  api.setToken(token);
  // The token dates from the first run, so this succeeds only if sessions outlive the process.
  EXPECT_EQ(async::runUntilComplete(api.call("GET", "me"))["account"], email);
  // A fresh sign-in checks that the stored password still works, separately from the old session
  // used above.
  api.setToken(tokenOf(async::runUntilComplete(
      api.call("POST", "auth/login", credentials(email, "restart-secret")))));
  // Still revision 1: the state written before the restart is there, and neither the restart nor
  // the new sign-in counted as a change.
  EXPECT_EQ(async::runUntilComplete(api.call("GET", "me/state")),
            ordered_json({{"revision", 1}, {"state", document}}));
  stopProgram(cloud);
  // Only the directory of the port file goes; the shared test data stays for later runs.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavirel
