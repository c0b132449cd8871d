// Reading the saved browse result back: every decision about a stored record, without a
// controller around it.
#include <gtest/gtest.h>

#include "app/controller/browse_cache.h"
#include "tests/support/controller_fixture.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::stationJson;

// Starts from one valid record, changes a single thing in it and checks whether readBrowseCache()
// still accepts the text and what it makes of it. Damage to the filters or the place costs only
// those values, while damage to the items or the total, or too great an age, refuses the whole
// record. The last test closes the circle by writing a record with browseCacheText(), reading it
// again and removing a station from the text. The current time is passed in as milliseconds, so no
// clock is involved.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Saved exactly at kNow, so its age is zero and a case fails only through its own edit.
ordered_json record() {
  return {{"locationVersion", 2},
          {"location",
           {{"latitude", 52.5},
            {"longitude", 13.4},
            {"countryCode", "DE"},
            {"city", "Berlin"},
            {"source", "ip"}}},
          {"items", {stationJson("a"), stationJson("b")}},
          {"filters", {{"q", "jazz"}}},
          {"total", 40},
          {"tooBroad", true},
          {"savedAt", kNow}};
}

TEST(BrowseCacheTest, WhatIsShownOfARecord) {
  // edit changes a fresh copy of the record and check looks at the result, so the cases do not
  // affect one another.
  struct Case {
    const char* what;
    std::function<void(ordered_json&)> edit;
    std::function<void(const BrowseCache&)> check;
  };
  const Case cases[] = {
      {"as saved", [](ordered_json&) {},
       [](const BrowseCache& c) {
         EXPECT_EQ(c.items.size(), 2u);
         EXPECT_EQ(c.total, 40);
         EXPECT_TRUE(c.tooBroad);
         EXPECT_EQ(c.filters.at("q"), "jazz");
         EXPECT_EQ(c.location.label(), "Berlin · DE");
         EXPECT_TRUE(c.location.hasCoordinates());
         EXPECT_TRUE(c.stamped);
       }},
      {"one filter that is not a text drops them all",
       [](ordered_json& r) { r["filters"]["page"] = 2; },
       [](const BrowseCache& c) { EXPECT_TRUE(c.filters.empty()); }},
      {"a place value out of range is left out, the rest stays",
       [](ordered_json& r) {
         // Latitude ends at 90, and the country has to be a short code such as DE. The latitude
         // becomes absent, the country code an empty string.
         r["location"]["latitude"] = 91;
         r["location"]["countryCode"] = "Germany";
       },
       [](const BrowseCache& c) {
         EXPECT_FALSE(c.location.latitude());
         EXPECT_EQ(c.location.longitude(), 13.4);
         EXPECT_EQ(c.location.countryCode(), "");
         EXPECT_EQ(c.location.city(), "Berlin");
       }},
      {"no time stamp: shown, to be saved again", [](ordered_json& r) { r.erase("savedAt"); },
       [](const BrowseCache& c) { EXPECT_FALSE(c.stamped); }},
      {"the older form names a country only",
       [](ordered_json& r) {
         // Without a version the reader takes the plain country field, and the source becomes
         // "cache" in place of the saved "ip".
         r.erase("locationVersion");
         r.erase("location");
         r["country"] = "AT";
       },
       [](const BrowseCache& c) {
         EXPECT_EQ(c.location.label(), "AT");
         EXPECT_EQ(c.location.source(), "cache");
       }},
  };
  for (const auto& c : cases) {
    ordered_json r = record();
    c.edit(r);
    const auto read = readBrowseCache(r.dump(), kNow);
    ASSERT_TRUE(read) << c.what;
    c.check(*read);
  }
}

TEST(BrowseCacheTest, UnusableRecordsAreRefused) {
  // In the first case the location is still there, but without its version it does not count, and
  // there is no country to fall back on. The last case is one millisecond past the age limit.
  const std::pair<const char*, std::function<void(ordered_json&)>> cases[] = {
      {"older form without a country", [](ordered_json& r) { r.erase("locationVersion"); }},
      {"items not a list", [](ordered_json& r) { r["items"] = "a"; }},
      {"an item that is not an object", [](ordered_json& r) { r["items"].push_back(1); }},
      {"a station that does not read", [](ordered_json& r) { r["items"][0]["id"] = 5; }},
      {"total not an integer", [](ordered_json& r) { r["total"] = 4.5; }},
      {"older than thirty days",
       [](ordered_json& r) { r["savedAt"] = kNow - kBrowseCacheMaxAgeMs - 1; }},
  };
  for (const auto& [what, edit] : cases) {
    ordered_json r = record();
    edit(r);
    EXPECT_FALSE(readBrowseCache(r.dump(), kNow)) << what;
  }
  // The first text is valid JSON but not an object, the second is cut off; both give no value.
  EXPECT_FALSE(readBrowseCache("[]", kNow));
  EXPECT_FALSE(readBrowseCache("{\"items\":", kNow));
}

TEST(BrowseCacheTest, AWrittenRecordReadsBackAndLosesDisabledStations) {
  const auto read = readBrowseCache(record().dump(), kNow);
  ASSERT_TRUE(read);
  // Written with a later time than the record was read with, so the stamp checked below must come
  // from the argument and not from the old record.
  const std::string written = browseCacheText(read->items, read->total, read->tooBroad,
                                              read->filters, read->location, kNow + 5);
  const auto again = readBrowseCache(written, kNow + 5);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->items.size(), 2u);
  EXPECT_EQ(again->filters, read->filters);
  EXPECT_EQ(again->location.label(), read->location.label());
  EXPECT_EQ(ordered_json::parse(written)["savedAt"], kNow + 5);

  // Works on the saved text itself, so the result is read back to see that station b alone is
  // left.
  const auto kept = browseCacheWithout(written, {"a"});
  ASSERT_TRUE(kept);
  const auto filtered = readBrowseCache(*kept, kNow + 5);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->items.size(), 1u);
  EXPECT_EQ(filtered->items[0].id(), "b");
  // Text without an items list gives no value, not an empty record.
  EXPECT_FALSE(browseCacheWithout("{\"total\":1}", {"a"}));
}

}  // namespace
}  // namespace tavirel
