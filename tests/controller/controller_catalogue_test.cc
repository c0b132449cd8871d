/*
 * Drives a controller against a scripted cloud, an in-memory store and a clock moved by hand, and
 * checks which stations it shows after searches, local lookups and cache loads. A test sets the
 * cloud's answers first, then runs or spawns a controller call, then compares the list, the
 * filters, the requests sent and the stored cache. Calls that must overlap are spawned, and the
 * main loop is turned until they end. A separate test holds the decimal text of coordinates
 * against std::to_chars, because that text goes into the query of a local lookup.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "app/model/decimal_text.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/main_loop_wait.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::CloudRequest;
using testing::ControllerTest;
using testing::stationJson;

// The total is independent of the count, so a page can say that more stations follow: page(50, 50,
// 120) holds s50 to s99 and leaves 20 to fetch. The ids carry their position, which shows where a
// page landed in the list.
ordered_json page(int from, int count, int total) {
  ordered_json items = ordered_json::array();
  for (int i = from; i < from + count; ++i) items.push_back(stationJson("s" + std::to_string(i)));
  return {{"items", items}, {"total", total}, {"tooBroad", false}};
}

std::vector<std::string> ids(const std::vector<Station>& stations) {
  std::vector<std::string> out;
  for (const auto& s : stations) out.push_back(s.id());
  return out;
}

class CatalogueTest : public ControllerTest {
 protected:
  // FALSE keeps an iteration from blocking, so this runs what is ready and returns even when
  // nothing is. It does not wait for an answer that is still on its way.
  void pump() {
    for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  // Reads the test's clock instead of the system's, so a stored savedAt can be compared for
  // equality.
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch())
        .count();
  }
  // nullopt means that nothing is stored under the key. Text that is not JSON throws out of parse
  // and fails the test.
  std::optional<ordered_json> storedCache() const {
    auto it = store_.values.find(controller_->browseCacheStorageKey());
    if (it == store_.values.end()) return std::nullopt;
    return ordered_json::parse(it->second);
  }
};

TEST_F(CatalogueTest, PagingAppendsTheNextPageAndCachesTheResult) {
  // The page follows the offset asked for, so a wrong offset shows up in the ids as well as in the
  // request.
  cloud_.routeApi("GET", "stations", [](const CloudRequest& r) {
    const int offset = std::stoi(r.queryValue("offset").value_or("0"));
    return CloudAnswer::json(200, page(offset, 50, 120));
  });
  const std::map<std::string, std::string> filters = {{"q", "jazz"}, {"sort", "clickcount_desc"}};
  run(controller_->search(filters));
  // The second argument asks for the next page. The offset sent is 50, the number of stations
  // already shown, and the filters have to be the same as before for the pages to belong together.
  run(controller_->search(filters, true));
  const auto requests = cloud_.requestsTo("GET", "/api/v1/stations");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].queryValue("offset"), "0");
  EXPECT_EQ(requests[1].queryValue("offset"), "50");
  EXPECT_EQ(requests[1].queryValue("limit"), "50");
  EXPECT_EQ(requests[1].queryValue("q"), "jazz");
  EXPECT_EQ(controller_->browse().size(), 100u);
  EXPECT_EQ(controller_->browse()[50].id(), "s50");
  EXPECT_EQ(controller_->total(), 120);
  EXPECT_EQ(controller_->filters(), filters);

  const auto cache = storedCache();
  ASSERT_TRUE(cache);
  EXPECT_EQ((*cache)["locationVersion"], 2);
  EXPECT_EQ((*cache)["items"].size(), 100u);
  EXPECT_EQ((*cache)["filters"]["q"], "jazz");
  EXPECT_EQ((*cache)["savedAt"], nowMs());
}

TEST_F(CatalogueTest, OnlyTheNewerOfTwoOverlappingSearchesIsKept) {
  cloud_.routeApi("GET", "stations", [](const CloudRequest& r) {
    if (r.queryValue("q") == "slow") {
      // The delay makes the search begun first the one answered last. Its ids s0 to s2 share
      // nothing with s10 and s11, so a late overwrite would be seen.
      return CloudAnswer::json(200, page(0, 3, 3)).delayedBy(200ms);
    }
    return CloudAnswer::json(200, page(10, 2, 2));
  });
  bool firstDone = false;
  const std::map<std::string, std::string> slow = {{"q", "slow"}};
  // The lambda has no captures: a coroutine copies its parameters into its frame, while captures
  // would live in the closure, a temporary that is gone after this statement. The controller and
  // the flag go in by reference and must outlive the task.
  async::spawn([](RadioController& c, std::map<std::string, std::string> filters,
                  bool& done) -> async::Task<void> {
    co_await c.search(std::move(filters));
    done = true;
  }(*controller_, slow, firstDone));
  run(controller_->search({{"q", "fast"}}));
  // The slow search has to end before the checks. Right after the fast one the list would look
  // correct even if the late answer were about to replace it.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return firstDone; }));
  EXPECT_EQ(ids(controller_->browse()), (std::vector<std::string>{"s10", "s11"}));
  EXPECT_EQ(controller_->filters().at("q"), "fast");
}

TEST_F(CatalogueTest, AFailedSearchLeavesTheResultAsItWas) {
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, page(0, 2, 2)));
  run(controller_->search({{"q", "a"}}));
  // The items are numbers where station objects belong, so this reply has status 200 and fails
  // while it is read. Filters and stations must change together and only after that, or the
  // filters would say b above the stations of a.
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, {{"items", {1, 2}}, {"total", 2}}));
  EXPECT_THROW(run(controller_->search({{"q", "b"}})), TypeError);
  cloud_.answerApi("GET", "stations", CloudAnswer::error(503, "down", ""));
  EXPECT_THROW(run(controller_->search({{"q", "c"}})), ApiException);
  EXPECT_EQ(ids(controller_->browse()), (std::vector<std::string>{"s0", "s1"}));
  EXPECT_EQ(controller_->filters().at("q"), "a");
}

TEST_F(CatalogueTest, TheBrowseCacheIsShownUnlessOldOrBroken) {
  const std::string key = controller_->browseCacheStorageKey();
  // Builds a cache that is valid except for the age under test. It holds two stations, so that
  // shown and rejected differ as 2 and 0.
  auto cacheWith = [&](ordered_json savedAt) {
    ordered_json cache = {{"locationVersion", 2},
                          {"location",
                           {{"latitude", 52.5},
                            {"longitude", 13.4},
                            {"countryCode", "DE"},
                            {"city", "Berlin"},
                            {"source", "ip"}}},
                          {"items", {stationJson("a"), stationJson("b")}},
                          {"filters", ordered_json::object()},
                          {"total", 2},
                          {"tooBroad", false}};
    if (!savedAt.is_null()) cache["savedAt"] = savedAt;
    return cache.dump();
  };
  // 24 * 60 * 60 * 1000 milliseconds. The cases of 29 and 31 days lie on either side of the age
  // limit.
  const std::int64_t day = 86400000;
  struct Case {
    std::string stored;
    bool shown;
  };
  // After the ages come texts with one fault each: JSON that breaks off, a number in place of a
  // station, a total given as a string, and no locationVersion.
  const Case cases[] = {
      {cacheWith(nowMs() - 29 * day), true},
      {cacheWith(nowMs() - 31 * day), false},
      // The oldest time there is: old, not an overflow that makes it new.
      {cacheWith(std::numeric_limits<std::int64_t>::min()), false},
      {"{broken", false},
      {R"({"locationVersion":2,"items":[7],"total":1})", false},
      {R"({"locationVersion":2,"items":[],"total":"1"})", false},
      {R"({"items":[],"total":0})", false},
  };
  for (const auto& c : cases) {
    store_.values[key] = c.stored;
    // An empty disabled list hides nothing, so the number of stations shown depends on the cache
    // alone.
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", ordered_json::array()}}));
    // The cache is read while a controller initializes, so a new one is made for each case. It
    // finds the text under the key that was taken from controller_.
    auto fresh = std::make_unique<RadioController>(
        cloud_.makeApi(clock_),
        services([] { return std::make_unique<testing::ScriptedAudioPlayer>(); }));
    run(fresh->initialize());
    EXPECT_EQ(fresh->browse().size(), c.shown ? 2u : 0u) << c.stored;
    // A rejected cache is also removed from the store, not just passed over.
    EXPECT_EQ(store_.values.count(key) > 0, c.shown) << c.stored;
    if (c.shown) {
      EXPECT_EQ(fresh->localPlace(), "Berlin · DE");
    }
  }
}

TEST_F(CatalogueTest, TheOlderCacheFormIsShownAndRewritten) {
  const std::string key = controller_->browseCacheStorageKey();
  // This form has a country in place of the location object, and neither a locationVersion nor a
  // savedAt.
  store_.values[key] =
      ordered_json{{"country", "DE"}, {"items", {stationJson("a")}}, {"total", 1}}.dump();
  cloud_.answerApi("GET", "catalog/disabled",
                   CloudAnswer::json(200, {{"items", ordered_json::array()}}));
  run(controller_->initialize());
  EXPECT_EQ(ids(controller_->browse()), std::vector<std::string>{"a"});
  EXPECT_EQ(controller_->localPlace(), "DE");
  const auto cache = storedCache();
  // The rewritten cache has what the older form lacked: the version, a location made from the
  // country with "cache" as its source, and the present time as savedAt.
  EXPECT_EQ((*cache)["locationVersion"], 2);
  EXPECT_EQ((*cache)["location"]["countryCode"], "DE");
  EXPECT_EQ((*cache)["location"]["source"], "cache");
  EXPECT_EQ((*cache)["savedAt"], nowMs());
}

TEST_F(CatalogueTest, AStationDisabledWhilePlayingStopsAndDisappearsEverywhere) {
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, page(0, 3, 3)));
  run(controller_->search({{"q", "x"}}));
  // A copy, because the controller's own list loses s1 further down.
  const auto shown = controller_->browse();
  // s1 plays from the middle of the queue, so s0 and s2 show that its neighbours stay, in their
  // order.
  run(controller_->play(shown[1], shown));
  EXPECT_TRUE(player_->state().stable());

  cloud_.answerApi("GET", "catalog/disabled", CloudAnswer::json(200, {{"items", {"s1"}}}));
  // The result tells whether the set of hidden stations changed: true here, false when the same
  // list arrives again.
  EXPECT_TRUE(run(controller_->refreshStationVisibility()));
  // Gives work that the refresh left to the main loop a chance to finish before the player is
  // looked at.
  pump();
  EXPECT_FALSE(controller_->currentStation());
  EXPECT_FALSE(controller_->wantsPlayback());
  EXPECT_EQ(player_->processingState(), ProcessingState::idle);
  EXPECT_EQ(ids(controller_->browse()), (std::vector<std::string>{"s0", "s2"}));
  EXPECT_EQ(ids(controller_->queue()), (std::vector<std::string>{"s0", "s2"}));
  EXPECT_EQ((*storedCache())["items"].size(), 2u);
  EXPECT_EQ(store_.values[controller_->hiddenStationsStorageKey()], R"(["s1"])");
  // The same list again changes nothing.
  EXPECT_FALSE(run(controller_->refreshStationVisibility()));

  // One entry of the wrong type rejects the whole list, although s0 would be a valid id. The
  // exception is caught by hand because its text is checked too.
  cloud_.answerApi("GET", "catalog/disabled", CloudAnswer::json(200, {{"items", {"s0", 3}}}));
  try {
    run(controller_->refreshStationVisibility());
    ADD_FAILURE() << "malformed list accepted";
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid disabled station list");
  }
}

// Gives the lookup of the listener's place a default answer with country, city and coordinates. A
// test that needs another place answers the same route again, which replaces this answer.
class LocalTest : public CatalogueTest {
 protected:
  LocalTest() {
    cloud_.answer("GET", "/",
                  CloudAnswer::json(200, {{"success", true},
                                          {"country_code", "CN"},
                                          {"city", "Shanghai"},
                                          {"latitude", 31.0},
                                          {"longitude", 121.4737}}));
  }
};

// The window, and the controller with it, may close while catalogue requests are on their
// way; what waited for them ends without touching the controller again (the sanitizer build
// reports any touch).
TEST_F(LocalTest, RequestsOnTheirWayWhenTheControllerGoesEndQuietly) {
  cloud_.answer(
      "GET", "/",
      CloudAnswer::json(200, {{"success", true}, {"country_code", "DE"}}).delayedBy(200ms));
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, page(0, 2, 2)).delayedBy(200ms));
  cloud_.answerApi("GET", "catalog/disabled",
                   CloudAnswer::json(200, {{"items", {"s0"}}}).delayedBy(200ms));
  cloud_.answerApi("POST", "stations/batch",
                   CloudAnswer::json(200, {{"items", ordered_json::array()}}).delayedBy(200ms));
  // The state refers to s9, whose data the controller has not been given, so hydrate has something
  // to ask the cloud for.
  controller_->adoptState(testing::stateReferring({"s9"}, {}, {}), 1);

  auto ended = std::make_shared<int>(0);
  // Counts an operation as ended whether it returns or throws, since both are an orderly end here.
  // The coroutine owns the task and a share of the counter, so neither depends on the test's
  // locals.
  auto watched = [](async::Task<void> operation, std::shared_ptr<int> count) -> async::Task<void> {
    try {
      co_await std::move(operation);
    } catch (const std::exception&) {
    }
    ++*count;
  };
  // Turns the refresh, which has a result, into the Task<void> that watched takes. The argument
  // forces a request whatever the controller knows.
  auto visibility = [](RadioController* controller) -> async::Task<void> {
    co_await controller->refreshStationVisibility(true);
  };
  async::spawn(watched(controller_->local(), ended));
  async::spawn(watched(controller_->search({{"q", "x"}}), ended));
  async::spawn(watched(visibility(controller_.get()), ended));
  async::spawn(watched(controller_->hydrate(), ended));
  // Four requests mean that the place lookup, the search, the disabled list and the batch are all
  // out. Resetting the controller earlier could end the test's premise, because an operation might
  // not have reached its wait.
  ASSERT_TRUE(cloud_.waitForRequests(4));
  controller_.reset();
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return *ended == 4; }));
}

TEST_F(LocalTest, NothingNearIsAskedAgainByCountryAndPagesGoOnByCountry) {
  cloud_.routeApi("GET", "local", [](const CloudRequest& r) {
    // Coordinates find nothing, while a country gets 50 stations at any offset, whatever the total
    // says. That is why the list has 100 entries after two pages.
    if (r.queryValue("lat")) return CloudAnswer::json(200, page(0, 0, 0));
    const int offset = std::stoi(r.queryValue("offset").value_or("0"));
    return CloudAnswer::json(200, page(offset, 50, 80));
  });
  run(controller_->local());
  const auto asked = cloud_.requestsTo("GET", "/api/v1/local");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].rawQuery, "lat=31.0&lon=121.4737&radiusKm=200&offset=0&limit=50");
  EXPECT_EQ(asked[1].rawQuery, "country=CN&offset=0&limit=50");
  EXPECT_EQ(controller_->localPlace(), "Shanghai · CN");
  EXPECT_EQ(controller_->browse().size(), 50u);
  EXPECT_TRUE(controller_->filters().empty());

  // No country is passed, yet the next page asks for CN: the controller stays with the kind of
  // lookup that gave the first page and does not try the coordinates again.
  run(controller_->local(std::nullopt, true));
  EXPECT_EQ(cloud_.lastRequest().rawQuery, "country=CN&offset=50&limit=50");
  EXPECT_EQ(controller_->browse().size(), 100u);
  const auto cache = storedCache();
  // The list came by country, so the cached location has no coordinates. The city stays, as it is
  // part of the place shown.
  EXPECT_TRUE((*cache)["location"]["latitude"].is_null());
  EXPECT_EQ((*cache)["location"]["city"], "Shanghai");
}

TEST(DecimalText, IsTheShortestPlainDecimalThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  // The sum 0.1 + 0.2 is not the double nearest to 0.3 and needs 17 digits to read back. At 1e22 a
  // general number format would turn to an exponent, which must not happen here.
  const Case cases[] = {
      {0.0005, "0.0005"},
      {-0.0001, "-0.0001"},
      {31.0, "31.0"},
      {121.4737, "121.4737"},
      {0.0, "0.0"},
      {-0.0, "0.0"},  // no sign on zero
      {1e-7, "0.0000001"},
      {-1e-7, "-0.0000001"},
      {179.99999999999997, "179.99999999999997"},
      {-180.0, "-180.0"},
      {90.0, "90.0"},
      {52.52, "52.52"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e22, "10000000000000000000000.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimalText(c.value), c.text) << c.text;
  }

  // Anywhere a coordinate can be, and far below: never an exponent, always the same number
  // read back, and the same text as the minimal fixed form of std::to_chars (which, for
  // numbers this small, is also the shortest).
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> degrees(-180, 180);
  for (int i = 0; i < 20000; ++i) {
    // Dividing by 2 to the power of 0 to 39 spreads the values over many magnitudes: 180 becomes
    // about 3.3e-10 at the far end.
    const double value = std::ldexp(degrees(random), -static_cast<int>(i % 40));
    const std::string text = decimalText(value);
    ASSERT_EQ(text.find_first_not_of("-0123456789."), std::string::npos) << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    char fixed[400];
    const auto end = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
    std::string expected(fixed, end.ptr);
    // to_chars writes 31 for 31.0, while decimalText keeps one decimal. For negative zero it
    // writes -0, so the next line sets the expected text for zero.
    if (expected.find('.') == std::string::npos) expected += ".0";
    if (value == 0) expected = "0.0";
    ASSERT_EQ(text, expected);
  }
}

TEST_F(LocalTest, CoordinatesNearZeroAreSentInPlainDecimals) {
  // Two stations come back, so no second request by country follows and the last request is the
  // one with the coordinates.
  cloud_.answerApi("GET", "local", CloudAnswer::json(200, page(0, 2, 2)));
  struct Case {
    double latitude;
    double longitude;
    const char* query;
  };
  const Case cases[] = {
      {0.0005, -0.0001, "lat=0.0005&lon=-0.0001&radiusKm=200&offset=0&limit=50"},
      {31.0, 121.4737, "lat=31.0&lon=121.4737&radiusKm=200&offset=0&limit=50"},
      {1e-7, 179.99999999999997,
       "lat=0.0000001&lon=179.99999999999997&radiusKm=200&offset=0&limit=50"},
      {-0.0, 0.0, "lat=0.0&lon=0.0&radiusKm=200&offset=0&limit=50"},
  };
  for (const auto& c : cases) {
    // A new place for each case. local() has to look it up again, or the second case would still
    // send the coordinates of the first.
    cloud_.answer("GET", "/",
                  CloudAnswer::json(200, {{"success", true},
                                          {"country_code", "GH"},
                                          {"city", ""},
                                          {"latitude", c.latitude},
                                          {"longitude", c.longitude}}));
    run(controller_->local());
    EXPECT_EQ(cloud_.lastRequest().rawQuery, c.query);
  }
}

TEST_F(LocalTest, ALocalLookupAfterASearchReplacesItAndPagesOnLocally) {
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, page(0, 50, 120)));
  run(controller_->search({{"q", "jazz"}, {"sort", "clickcount_desc"}}));
  cloud_.routeApi("GET", "local", [](const CloudRequest& r) {
    const int offset = std::stoi(r.queryValue("offset").value_or("0"));
    // Starting at 1000 keeps local stations apart from the search's s0 to s49. Offset 0 gives
    // s1000 to s1049, and offset 50 gives the remaining 30, s1050 to s1079.
    return CloudAnswer::json(200, page(1000 + offset, offset == 0 ? 50 : 30, 80));
  });
  run(controller_->local());
  EXPECT_TRUE(controller_->filters().empty());
  EXPECT_EQ(controller_->localPlace(), "Shanghai · CN");
  EXPECT_EQ(controller_->browse().front().id(), "s1000");
  EXPECT_TRUE((*storedCache())["filters"].empty());

  run(controller_->local(std::nullopt, true));
  EXPECT_EQ(cloud_.lastRequest().rawQuery, "lat=31.0&lon=121.4737&radiusKm=200&offset=50&limit=50");
  ASSERT_EQ(controller_->browse().size(), 80u);
  EXPECT_EQ(controller_->browse()[50].id(), "s1050");
  // Still the single request of the search: the next page follows the latest kind of lookup.
  EXPECT_EQ(cloud_.requestsTo("GET", "/api/v1/stations").size(), 1u);
}

TEST_F(LocalTest, ACountryChoiceIsWantedOnlyWhenNothingCanBeShown) {
  // With an empty list the flag becomes an exception, as there is nothing to show. With two
  // stations, further down, the same flag is kept for the caller to read.
  cloud_.answerApi(
      "GET", "local",
      CloudAnswer::json(
          200, {{"items", ordered_json::array()}, {"total", 0}, {"needsCountrySelection", true}}));
  EXPECT_THROW(run(controller_->local("DE")), LocalStationsUnavailableException);
  EXPECT_TRUE(controller_->browse().empty());

  ordered_json some = page(0, 2, 2);
  some["needsCountrySelection"] = true;
  cloud_.answerApi("GET", "local", CloudAnswer::json(200, some));
  run(controller_->local("DE"));
  EXPECT_TRUE(controller_->needsCountrySelection());
  EXPECT_EQ(controller_->browse().size(), 2u);
  EXPECT_EQ(cloud_.lastRequest().rawQuery, "country=DE&offset=0&limit=50");
}

// The clock stands at 11.5 s when the first local answer is let go, so the request by country
// starts with 500 ms left. It is still open at 11.999 s and fails at 12 s. With a budget of its
// own it would have had 12 s from its start.
TEST_F(LocalTest, TheRequestsShareOneTwelveSecondBudget) {
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, page(0, 3, 3)));
  run(controller_->search({{"q", "kept"}}));
  cloud_.routeApi("GET", "local", [](const CloudRequest& r) {
    if (r.queryValue("lat")) return CloudAnswer::json(200, page(0, 0, 0)).stalledHead();
    return CloudAnswer::json(200, page(0, 5, 5)).stalledHead();
  });
  // Both endings set done, so the wait below ends on success too, and failure tells the two apart.
  std::exception_ptr failure;
  bool done = false;
  async::spawn(
      [](RadioController& c, bool& finished) -> async::Task<void> {
        co_await c.local();
        finished = true;
      }(*controller_, done),
      [&](std::exception_ptr e) {
        failure = e;
        done = true;
      });
  ASSERT_TRUE(cloud_.waitForRequests(3));  // search, IP lookup, first local request
  clock_.advance(11500ms);
  cloud_.releaseStalled();
  ASSERT_TRUE(cloud_.waitForRequests(4));
  clock_.advance(499ms);
  // Lets a timer that is already due fire. Without this, the next check would pass merely because
  // nothing had run.
  pump();
  EXPECT_FALSE(done);
  clock_.advance(1ms);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return done; }));
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), LocalStationsTimeoutException);
  EXPECT_EQ(controller_->filters().at("q"), "kept");
  EXPECT_EQ(controller_->browse().size(), 3u);
}

// With no stations known there is nothing to hide, so the refresh reports no change and sends no
// request.
TEST_F(CatalogueTest, NothingKnownMeansNoVisibilityRequestWithoutForce) {
  EXPECT_FALSE(run(controller_->refreshStationVisibility()));
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace tavirel
