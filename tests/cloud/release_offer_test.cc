// Reading the cloud's answer to the update check, and the rule for the download address.
#include "app/cloud/release_offer.h"

#include <gtest/gtest.h>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// Only the JSON value true counts as available; the text "true" and the number 1 do not, even with
// a release beside them. Once it is true, the version is required, while notes and address are
// optional and become empty when they are absent or of the wrong kind.
TEST(ReleaseAnswerTest, OnlyAnAvailableReleaseIsAnOffer) {
  const struct {
    const char* answer;
    std::optional<ReleaseOffer> offer;
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"available": false, "release": {"version": "2.0"}})", std::nullopt},
      {R"({"available": "true", "release": {"version": "2.0"}})", std::nullopt},
      {R"({"available": 1, "release": {"version": "2.0"}})", std::nullopt},
      {R"({"available": null})", std::nullopt},
      {R"({"available": true, "release": {"version": "1.7.0", "notes": "  Faster start\n",
           "url": "https://dl.example/tavirel.deb"}})",
       ReleaseOffer{"1.7.0", "Faster start", "https://dl.example/tavirel.deb"}},
      // The text form of a numeric version; notes of white space only, or of another kind,
      // count as none; an address that is no text as none.
      {R"({"available": true, "release": {"version": 2, "notes": " \t\u3000 ", "url": 5}})",
       ReleaseOffer{"2", "", ""}},
      {R"({"available": true, "release": {"version": 1.5, "notes": ["x"]}})",
       ReleaseOffer{"1.5", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(readReleaseAnswer(ordered_json::parse(c.answer)), c.offer);
  }
}

// With available set to true, a broken release is an error and not a quiet "no offer". The version
// has to be there as a number or a text that is not empty, and an answer that is no object fails
// as well.
TEST(ReleaseAnswerTest, AMalformedReleaseFails) {
  for (const char* answer : {
           R"({"available": true})",
           R"({"available": true, "release": null})",
           R"({"available": true, "release": ["1.7.0"]})",
           R"({"available": true, "release": {"notes": "x", "url": "https://a/"}})",
           R"({"available": true, "release": {"version": ""}})",
           R"({"available": true, "release": {"version": null}})",
           R"({"available": true, "release": {"version": {"major": 1}}})",
           R"([true])",
       }) {
    SCOPED_TRACE(answer);
    EXPECT_THROW(readReleaseAnswer(ordered_json::parse(answer)), FormatError);
  }
}

TEST(ReleaseAnswerTest, TheDownloadPageMustBeHttpsWithAHost) {
  const struct {
    std::string url;
    bool https;
  } cases[] = {
      {"https://dl.example/tavirel_1.7.0.deb", true},
      {"HTTPS://DL.EXAMPLE/", true},
      {"https://[::1]:8443/x", true},
      {"http://dl.example/tavirel.deb", false},
      {"ftp://dl.example/tavirel.deb", false},
      {"https://", false},
      {"https:/dl.example/x", false},
      {"//dl.example/x", false},
      {"dl.example/x", false},
      {"", false},
      {std::string("https://dl.example/\0http", 23), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isHttpsAddress(c.url), c.https);
  }
}

}  // namespace
}  // namespace tavirel
