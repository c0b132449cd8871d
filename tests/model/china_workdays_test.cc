// The China workday record kept on this device and the cloud's answer.
#include "app/model/china_workdays.h"

#include <gtest/gtest.h>

#include "app/platform/base/errors.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

// Round trip first, then refusals. The written text matches the writer's key order and lack of
// spaces, because the comparison with workdayCacheText is exact.
TEST(ChinaWorkdaysTest, TheKeptRecordReadsBackAndAnUnusableOneIsRefused) {
  const std::string written =
      R"({"through":"2027-12-31","officialThrough":"2026-12-31","complete":true,)"
      R"("workdays":["2027-01-04","2027-01-05"]})";
  const auto read = readWorkdayCache(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->days, (WorkdaySet{"2027-01-04", "2027-01-05"}));
  EXPECT_TRUE(read->complete);
  EXPECT_EQ(workdayCacheText(*read), written);

  // Refusal is an empty result, not an exception. The texts cover broken JSON, a root that is not
  // an object, a through that is missing or a number, and workdays that is not an array.
  for (const char* unusable :
       {"", "[]", "{", R"({"workdays":[]})", R"({"through":5,"workdays":[]})",
        R"({"through":"2027-12-31","workdays":{}})"}) {
    EXPECT_FALSE(readWorkdayCache(unusable)) << unusable;
  }
  // Entries that are not texts are left out; a missing flag is false.
  const auto lenient = readWorkdayCache(R"({"through":"x","workdays":["2027-01-04",7,null]})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->days, WorkdaySet{"2027-01-04"});
  EXPECT_FALSE(lenient->complete);
}

TEST(ChinaWorkdaysTest, TheAnswerGivesTheWorkdaysOrIsRefused) {
  // The bare 42 is deliberate: it is an entry that is not an object.
  const ordered_json answer = {{"items",
                                {{{"date", "2027-01-04"}, {"workday", true}},
                                 {{"date", "2027-01-09"}, {"workday", false}},
                                 {{"date", "2027-01-10"}, {"workday", "yes"}},
                                 42}},
                               {"through", "2027-12-31"},
                               {"officialThrough", "2026-12-31"}};
  // Only the boolean true counts as a workday. The false day, the text "yes" and 42 are skipped
  // without refusing the answer.
  const ChinaWorkdays read = readWorkdayAnswer(answer);
  EXPECT_EQ(read.days, WorkdaySet{"2027-01-04"});
  EXPECT_EQ(read.through, "2027-12-31");
  EXPECT_EQ(read.officialThrough, "2026-12-31");
  EXPECT_FALSE(read.complete);

  for (const char* key : {"items", "through", "officialThrough"}) {
    // A fresh copy each round keeps exactly one key wrong at a time.
    ordered_json broken = answer;
    broken[key] = 1;
    EXPECT_THROW(readWorkdayAnswer(broken), FormatError) << key;
  }
  EXPECT_THROW(readWorkdayAnswer(ordered_json::array()), FormatError);
}

}  // namespace
}  // namespace tavirel
