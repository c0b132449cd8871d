/*
 * Checks the texts shown for an alarm: its schedule, the short weekday names, the month of a
 * cycle, the ring time and the summary of the volume ramp. Most functions take a language code,
 * while the ring time takes a whole locale, because the country decides between the 12-hour and
 * the 24-hour clock. Labels for weekly alarms are compared with formatAlarmWeekdays, whose own
 * wording is not tested here.
 */
#include "app/model/alarm_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/alarm_rules.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;

TEST(AlarmLabelsTest, ScheduleLabelFollowsTheTypeAndLanguage) {
  struct Case {
    const char* alarm;
    const char* code;
    const char* label;
  };
  // The start is written as a Chinese date for "zh" and as an ISO date for "en". Counts that are
  // missing or not numbers read as 1, so "workDays":"2" gives "1 on".
  const Case cases[] = {
      {R"({"type":"chinaWorkday"})", "zh", "中国工作日"},
      {R"({"type":"chinaWorkday"})", "en", "China workdays"},
      {R"({"type":"cycle","cycleStart":"2024-03-05","workDays":2,"restDays":3})", "zh",
       "自 2024年3月5日 起，上 2 休 3"},
      {R"({"type":"cycle","cycleStart":"2024-03-05","workDays":2,"restDays":3})", "en",
       "From 2024-03-05: 2 on, 3 off"},
      // A date-time reads as its day; a missing, unreadable or mistyped start is the first day.
      {R"({"type":"cycle","cycleStart":"2024-11-20T06:00:00"})", "en",
       "From 2024-11-20: 1 on, 1 off"},
      {R"({"type":"cycle"})", "zh", "自 当月 1 日 起，上 1 休 1"},
      {R"({"type":"cycle","cycleStart":"soon","workDays":"2"})", "en",
       "From the first day of the month: 1 on, 1 off"},
      {R"({"type":"cycle","cycleStart":17})", "de", "Ab der erste Tag des Monats: 1 aktiv, 1 frei"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alarmScheduleLabel(ordered_json::parse(c.alarm), c.code), c.label)
        << c.alarm << " in " << c.code;
  }
  // Weekly and unknown types list the weekdays; what is no weekday is left out.
  struct Weekly {
    const char* alarm;
    std::vector<int> weekdays;
  };
  const Weekly weekly[] = {
      {R"({"type":"weekly","weekdays":[3,1]})", {3, 1}},
      {R"({"type":"later","weekdays":[1,"2",9,null,2.0]})", {1}},
      {R"({"weekdays":{"1":true}})", {}},
      {R"({})", {}},
  };
  for (const Weekly& w : weekly) {
    for (const char* code : {"zh", "en"}) {
      EXPECT_EQ(alarmScheduleLabel(ordered_json::parse(w.alarm), code),
                formatAlarmWeekdays(w.weekdays, code))
          << w.alarm << " in " << code;
    }
  }
  // Not even a record.
  EXPECT_EQ(alarmScheduleLabel(ordered_json("cycle"), "en"), formatAlarmWeekdays({}, "en"));
}

TEST(AlarmLabelsTest, WeekdayChipsHaveTheirLanguagesShortNames) {
  // The row runs from Monday at index 0 to Sunday at index 6, one below the ISO weekday number.
  EXPECT_EQ(alarmWeekdayChipLabels("zh")[6], "日");
  EXPECT_EQ(alarmWeekdayChipLabels("en")[1], "T");
  EXPECT_EQ(alarmWeekdayChipLabels("es")[5], "Sá");
  // "no" is Norwegian Bokmål; an unknown code gets the English row.
  EXPECT_EQ(alarmWeekdayChipLabels("no")[5], "Lø");
  EXPECT_EQ(alarmWeekdayChipLabels("ja"), alarmWeekdayChipLabels("en"));
}

TEST(AlarmLabelsTest, CycleMonthTimeAndRampSummaryAreWrittenForTheLanguage) {
  EXPECT_EQ(alarmCycleMonthLabel(2024, 3, "zh"), "2024 年 3 月");
  // Outside Chinese the month is written ISO style, with the year padded to four digits: 987
  // becomes "0987".
  EXPECT_EQ(alarmCycleMonthLabel(987, 3, "fr"), "0987-03");

  // The three members are language, script and country. English without a country uses the 12-hour
  // clock like "US", while "GB" uses 24 hours.
  const Locale en{"en", {}, {}};
  const Locale enGb{"en", {}, "GB"};
  const Locale enUs{"en", {}, "US"};
  const Locale zh{"zh", {}, "CN"};
  EXPECT_EQ(alarmTimeText(7, 5, en), "7:05 AM");
  // Hour 0 is written as 12 AM and hour 12 as 12 PM, so the hour modulo 12 alone would not do.
  EXPECT_EQ(alarmTimeText(0, 0, enUs), "12:00 AM");
  EXPECT_EQ(alarmTimeText(12, 30, enUs), "12:30 PM");
  EXPECT_EQ(alarmTimeText(23, 59, en), "11:59 PM");
  EXPECT_EQ(alarmTimeText(7, 5, enGb), "07:05");
  EXPECT_EQ(alarmTimeText(19, 0, zh), "19:00");

  // The arguments are start, target and seconds per step. The 10% in the text is no argument; it
  // matches the step of nextAlarmFadePercent.
  EXPECT_EQ(alarmFadeSummary(10, 70, 30, "en"), "10% → 70% · every 30 sec +10%");
  EXPECT_EQ(alarmFadeSummary(20, 100, 15, "zh"), "20% → 100% · 每15 秒 +10%");
  EXPECT_EQ(alarmFadeSummary(10, 70, 30, "de"),
            "10% → 70% · alle 30 Sek. +10\u00a0%");  // a no-break space before %
}

}  // namespace
}  // namespace tavirel
