// The Alarms tab, the alarm editor with its time picker, and the volume ramp rows and dialog
// of the Me tab, with real widgets, signed in to the test cloud's account.
#include "app/screens/alarms_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/alarm_rules.h"
#include "app/screens/alarm_fade_dialog.h"
#include "app/screens/profile_page.h"
#include "app/screens/radio_home.h"
#include "tests/support/account_cloud.h"
#include "tests/support/home_screen_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/widget_lookup.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::CloudRequest;
using testing::find;
using testing::runMainLoopUntil;
using testing::stationJson;

// 2027-03-15 12:00:00 UTC: the middle of a month in every time zone.
constexpr std::int64_t kNowSeconds = 1805112000;

// Each test calls signIn first, which fills the cloud account and logs in; it then clicks real
// widgets of the Alarms or Me tab and compares what the controller's state holds afterwards. The
// wall clock stands at kNowSeconds, because new alarm ids and the default month of a cycle are
// taken from it.
class AlarmsPageTest : public testing::HomeScreenTest {
 protected:
  AlarmsPageTest() {
    clock_.setWallTime(WallTime(std::chrono::seconds(kNowSeconds)));
    // The catalogue knows every station but those whose id starts with "gone".
    cloud_.routeApi("POST", "stations/batch", [](const CloudRequest& r) {
      const ordered_json body = r.json();
      ordered_json items = ordered_json::array();
      // The answer leaves unknown ids out instead of failing: for "a" and "gone1" it holds one
      // item, for "a", and still has status 200. rfind with position 0 matches at the very start
      // of the id, so it works as a prefix test.
      for (const auto& id : body["ids"]) {
        if (id.get<std::string>().rfind("gone", 0) != 0) items.push_back(stationJson(id));
      }
      return CloudAnswer::json(200, {{"items", items}});
    });
    home_->selectTab(RadioHome::kAlarmsTab);
    pump();
  }
  // A test that stops early can leave an editor or dialog open. Both are hidden here and the loop
  // is run, while the members and the base fixture that they use still exist.
  ~AlarmsPageTest() override {
    if (AlarmEditor* editor = page().editor()) editor->hide();
    if (AlarmFadeDialog* dialog = home_->profilePage().alarmFadeDialogWindow()) dialog->hide();
    pump();
  }

  // The account is filled before the login, so the favourites and alarms arrive with it. The wait
  // compares counts, not ids; with no favourites it can hold at once.
  void signIn(const std::vector<std::string>& favorites, ordered_json alarms) {
    for (const auto& id : favorites) {
      account_.state["favorites"].push_back(
          {{"stationId", id}, {"addedAt", 1}, {"groupId", "default"}, {"playSeconds", 0}});
    }
    account_.state["alarms"] = std::move(alarms);
    run(controller_->login("ana@example.org", "password1"));
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return controller_->favoriteStations().size() == favorites.size(); }));
    pump();
  }
  // The station must already be known to the controller, so signIn comes first. The action is
  // spawned and not awaited; what ends the wait is the current station having this id.
  void play(const std::string& id) {
    async::spawn(home_->act(controller_->play(controller_->stations().at(id), {})));
    ASSERT_TRUE(runMainLoopUntil([&] {
      return controller_->currentStation() && controller_->currentStation()->id() == id;
    }));
  }

  AlarmsPage& page() { return home_->alarmsPage(); }
  template <typename W = Gtk::Widget>
  W* widget(const std::string& name) {
    return find<W>(page(), name);
  }
  const ordered_json& alarms() { return controller_->state()["alarms"]; }
  std::string text(const std::string& name) { return widget<Gtk::Label>(name)->get_text(); }
  // The first child of the snack bar is its label. An empty text stands for "no message", which
  // the tests use to show that an action succeeded silently.
  std::string snackText() {
    auto* snack = find<Gtk::Box>(*home_, "snack-bar");
    return dynamic_cast<Gtk::Label*>(snack->get_children().front())->get_text();
  }

  // The editor, once open.
  AlarmEditor& openEditor(const std::string& row = "") {
    // An empty id opens the editor for a new alarm; any other id activates the row of that alarm.
    // The returned reference holds only until the editor closes, after which page().editor() is
    // null.
    if (row.empty()) {
      widget<Gtk::Button>("alarm-add")->clicked();
    } else {
      widget<Gtk::ListBoxRow>("alarm-row-" + row)->activate();
    }
    // EXPECT and not ASSERT, because ASSERT macros need a function that returns void.
    EXPECT_TRUE(runMainLoopUntil([&] { return page().editor() && page().editor()->is_visible(); }));
    return *page().editor();
  }
  // Throws where the page's lookup gives null, so a misspelt name fails the test with that name in
  // the message instead of dereferencing null.
  template <typename W = Gtk::Widget>
  W& in(AlarmEditor& editor, const std::string& name) {
    W* found = find<W>(editor, name);
    if (!found) throw std::runtime_error("no widget " + name);
    return *found;
  }
  // Saves and waits for the editor to go and the document to hold `expected`.
  void save(AlarmEditor& editor, const ordered_json& expected) {
    in<Gtk::Button>(editor, "alarm-save").clicked();
    EXPECT_TRUE(runMainLoopUntil([&] { return alarms() == expected; })) << alarms().dump();
    // Lets the page rebuild its rows, so that callers can read the new titles right away.
    pump();
  }

  // Initialised before the constructor body, from the cloud_ of the base. Its `state` is the
  // account's document, which signIn fills.
  testing::AccountCloud account_{cloud_};
};

// "b" is the second favourite and the one playing, so finding it preselected shows that the
// playing station goes before the first in the list.
TEST_F(AlarmsPageTest, ANewAlarmWithTheDefaultsRingsOnWeekdaysForThePlayingFavorite) {
  signIn({"a", "b"}, ordered_json::array());
  play("b");
  EXPECT_EQ(text("alarms-empty"), "Choose a station and schedule it for the week");
  EXPECT_TRUE(widget("alarms-empty")->is_visible());
  EXPECT_EQ(text("alarms-notice"), "Alarms ring while Tavirel FM is running.");
  EXPECT_EQ(widget("alarm-add")->get_accessible()->get_name(), "Add alarm");

  AlarmEditor& editor = openEditor();
  EXPECT_EQ(editor.get_title(), "New station alarm");
  EXPECT_EQ(in<Gtk::ComboBoxText>(editor, "alarm-station").get_active_id(), "b");
  EXPECT_EQ(in<Gtk::Button>(editor, "alarm-time").get_accessible()->get_name(), "Time 7:30 AM");
  EXPECT_TRUE(in<Gtk::ToggleButton>(editor, "alarm-type-weekly").get_active());
  // Days count from 1 to 7: buttons 1 to 5 must be pressed, 6 and 7 not.
  for (int day = 1; day <= 7; ++day) {
    EXPECT_EQ(in<Gtk::ToggleButton>(editor, "alarm-weekday-" + std::to_string(day)).get_active(),
              day <= 5)
        << day;
  }
  EXPECT_FALSE(in(editor, "alarm-cycle").is_visible());
  // The id is the clock in microseconds: 1805112000 seconds times 1,000,000. The button names the
  // time in 12-hour form, while the document stores "07:30".
  save(editor, ordered_json::parse(R"([{"id":"1805112000000000","stationId":"b",)"
                                   R"("type":"weekly","weekdays":[1,2,3,4,5],"time":"07:30",)"
                                   R"("enabled":true}])"));
  EXPECT_FALSE(page().editor());
  EXPECT_EQ(text("alarm-title-1805112000000000"), "07:30  Station b");
  EXPECT_EQ(text("alarm-subtitle-1805112000000000"), formatAlarmWeekdays({1, 2, 3, 4, 5}, "en"));
  EXPECT_EQ(snackText(), "");
}

// The stored cycle has an empty weekday list, so after the change of type there is nothing for a
// weekly alarm to ring on until a day is chosen.
TEST_F(AlarmsPageTest, EditingACycleIntoAWeeklyAlarmNeedsAWeekdayAndKeepsTheRecordsOwnKeys) {
  signIn({"a"}, ordered_json::parse(
                    R"([{"label":"night shift","id":"c1","stationId":"a","type":"cycle",)"
                    R"("weekdays":[],"time":"06:15","enabled":false,"cycleStart":"2026-02-10",)"
                    R"("workDays":3,"restDays":2}])"));
  EXPECT_EQ(text("alarm-subtitle-c1"), "From 2026-02-10: 3 on, 2 off");
  AlarmEditor& editor = openEditor("c1");
  EXPECT_EQ(editor.get_title(), "Edit alarm");
  EXPECT_TRUE(in(editor, "alarm-cycle").is_visible());
  EXPECT_EQ(in<Gtk::Label>(editor, "alarm-cycle-month").get_text(), "2026-02");
  EXPECT_EQ(in<Gtk::ComboBoxText>(editor, "special-start-day").get_active_id(), "10");
  EXPECT_EQ(in<Gtk::ComboBoxText>(editor, "special-work-days").get_active_id(), "3");
  EXPECT_EQ(in<Gtk::ComboBoxText>(editor, "special-rest-days").get_active_id(), "2");

  in<Gtk::ToggleButton>(editor, "alarm-type-weekly").set_active(true);
  // This local name hides the fixture's save(), hence the this-> in the call at the end.
  auto& save = in<Gtk::Button>(editor, "alarm-save");
  EXPECT_FALSE(in(editor, "alarm-cycle").is_visible());
  EXPECT_FALSE(save.is_sensitive());
  in<Gtk::ToggleButton>(editor, "alarm-weekday-3").set_active(true);
  EXPECT_TRUE(save.is_sensitive());
  // Taking the last day away must disable the button again, so the rule is checked in both
  // directions and not just when the type changes.
  in<Gtk::ToggleButton>(editor, "alarm-weekday-3").set_active(false);
  EXPECT_FALSE(save.is_sensitive());
  in<Gtk::ToggleButton>(editor, "alarm-weekday-6").set_active(true);
  // The three cycle keys are gone, while "label", which the editor does not show being edited,
  // stays in its first place. The alarm also stays disabled: saving an edit does not switch it on.
  this->save(editor, ordered_json::parse(
                         R"([{"label":"night shift","id":"c1","stationId":"a","type":"weekly",)"
                         R"("weekdays":[6],"time":"06:15","enabled":false}])"));
}

TEST_F(AlarmsPageTest, ACycleWithoutStartBeginsThisMonthAndThePickedTimeIsSaved) {
  // The alarm's station is gone from the catalogue: the playing favourite takes its place.
  signIn({"a", "b"},
         ordered_json::parse(R"([{"id":"c2","stationId":"gone1","type":"cycle","time":"07:00"}])"));
  play("b");
  EXPECT_EQ(text("alarm-title-c2"), "07:00  Station unavailable");
  EXPECT_EQ(text("alarm-subtitle-c2"), "From the first day of the month: 1 on, 1 off");
  AlarmEditor& editor = openEditor("c2");
  EXPECT_EQ(in<Gtk::Label>(editor, "alarm-cycle-month").get_text(), "2027-03");
  EXPECT_EQ(in<Gtk::ComboBoxText>(editor, "special-start-day").get_active_id(), "1");
  // The day list follows the month shown: March 2027 has 31 days.
  EXPECT_EQ(in<Gtk::ComboBoxText>(editor, "special-start-day").get_model()->children().size(), 31u);
  EXPECT_EQ(in<Gtk::ComboBoxText>(editor, "alarm-station").get_active_id(), "b");
  // One value is changed and one left alone, so the saved record must have 4 rest days next to the
  // default of 1 work day.
  in<Gtk::ComboBoxText>(editor, "special-rest-days").set_active_id("4");

  in<Gtk::Button>(editor, "alarm-time").clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return editor.timePicker() != nullptr; }));
  TimePicker& picker = *editor.timePicker();
  EXPECT_EQ(picker.hour().get_accessible()->get_name(), "Hour");
  EXPECT_EQ(picker.minute().get_accessible()->get_name(), "Minute");
  EXPECT_EQ(picker.hour().get_text(), "07");
  // Typed numbers count; the fields wrap around.
  picker.hour().set_text("17");
  // One step back from minute 0 wraps to 59 and leaves the hour alone: 17:00 becomes 17:59, not
  // 16:59. The editor's button then names it 5:59 PM.
  picker.minute().set_value(0);
  picker.minute().spin(Gtk::SPIN_STEP_BACKWARD, 1);
  find<Gtk::Button>(picker, "time-picker-ok")->clicked();
  pump();
  EXPECT_EQ(in<Gtk::Button>(editor, "alarm-time").get_accessible()->get_name(), "Time 5:59 PM");
  // Keys that the record had keep their places, with the new station and time in them. The missing
  // ones follow with their defaults, among them "enabled" as true and a start on the first day of
  // the clock's month.
  save(editor, ordered_json::parse(R"([{"id":"c2","stationId":"b","type":"cycle",)"
                                   R"("time":"17:59","weekdays":[],"enabled":true,)"
                                   R"("cycleStart":"2027-03-01","workDays":1,"restDays":4}])"));
}

TEST_F(AlarmsPageTest, RowsSwitchAndDeleteAtOnceAndClosingTheEditorSavesNothing) {
  signIn({"a"}, ordered_json::parse(R"([{"id":"x","stationId":"a","type":"chinaWorkday",)"
                                    R"("time":"08:00","enabled":true},)"
                                    R"({"id":"y","stationId":"a","time":"09:00"}])"));
  EXPECT_EQ(text("alarm-subtitle-x"), "China workdays");
  auto* toggle = widget<Gtk::Switch>("alarm-switch-x");
  EXPECT_TRUE(toggle->get_active());
  EXPECT_EQ(toggle->get_accessible()->get_name(), "08:00  Station a");
  // Setting the switch is the whole action: there is no save step, and the wait sees the change
  // arrive in the controller's state.
  toggle->set_active(false);
  ASSERT_TRUE(runMainLoopUntil([&] { return alarms()[0]["enabled"] == false; }));

  AlarmEditor& editor = openEditor("y");
  // GTK sends this response when a dialog is closed through its window frame. After the pump the
  // page has dropped the editor, so the reference must not be used again.
  editor.response(Gtk::RESPONSE_DELETE_EVENT);
  pump();
  EXPECT_FALSE(page().editor());

  auto* remove = widget<Gtk::Button>("alarm-delete-y");
  EXPECT_EQ(remove->get_tooltip_text(), "Delete alarm");
  EXPECT_EQ(remove->get_accessible()->get_name(), "Delete alarm");
  remove->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return alarms().size() == 1; }));
  // The delete button sits in a row that opens the editor when activated; clicking it must not do
  // that as well.
  EXPECT_FALSE(page().editor());
  EXPECT_EQ(alarms()[0]["id"], "x");
  pump();
  EXPECT_FALSE(widget("alarm-row-y"));
  // The switch is looked up anew, since the page may have replaced its rows after the deletion.
  EXPECT_FALSE(widget<Gtk::Switch>("alarm-switch-x")->get_active());
  EXPECT_EQ(snackText(), "");
}

TEST_F(AlarmsPageTest, SavingAnAlarmDeletedMeanwhileSaysSoAndChangesNothing) {
  signIn({"a"}, ordered_json::parse(R"([{"id":"x","stationId":"a","time":"08:00"}])"));
  AlarmEditor& editor = openEditor("x");
  // The mutation is run to its end before the click, so the save meets a document that no longer
  // has "x" while the editor still shows it.
  run(controller_->mutate([](ordered_json& document) { document["alarms"].clear(); }));
  in<Gtk::Button>(editor, "alarm-save").clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return !snackText().empty(); }));
  EXPECT_EQ(snackText(), "Bad state: The alarm was deleted. Refresh the list.");
  EXPECT_TRUE(alarms().empty());
}

TEST_F(AlarmsPageTest, WithoutAFavoriteTheEditorDoesNotOpen) {
  signIn({}, ordered_json::array());
  // Clicked directly, because openEditor would wait for an editor that never comes and then
  // dereference null.
  widget<Gtk::Button>("alarm-add")->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return !snackText().empty(); }));
  EXPECT_EQ(snackText(), "Favorite a station before adding an alarm");
  EXPECT_FALSE(page().editor());
}

TEST_F(AlarmsPageTest, TheMeTabSwitchesTheRampAndItsDialogKeepsTheEndAtOrAboveTheStart) {
  signIn({"a"}, ordered_json::array());
  home_->selectTab(RadioHome::kMeTab);
  pump();
  ProfilePage& profile = home_->profilePage();
  // Hides the fixture's text(), which looks in the Alarms page and would not find these labels.
  auto text = [&](const std::string& name) { return find<Gtk::Label>(profile, name)->get_text(); };
  EXPECT_EQ(text("profile-alarm-fade-title"), "Gradually increase alarm volume");
  EXPECT_EQ(text("profile-alarm-fade-subtitle"), "10% → 70% · every 30 sec +10%");
  EXPECT_EQ(text("profile-alarm-fade-settings-title"), "Alarm volume ramp settings");
  // In place: after the recordings, before the proxy.
  auto index = [&](const char* row) { return find<Gtk::ListBoxRow>(profile, row)->get_index(); };
  EXPECT_EQ(index("profile-alarm-fade"), index("profile-recordings") + 1);
  EXPECT_EQ(index("profile-alarm-fade-settings"), index("profile-alarm-fade") + 1);
  EXPECT_EQ(index("profile-proxy"), index("profile-alarm-fade-settings") + 1);

  // Reads the state anew and returns a copy of the value, so it can be polled while the document
  // changes.
  auto fadeEnabled = [&] { return controller_->state()["settings"]["alarmFadeEnabled"]; };
  // Activating the row flips the setting just as its switch does; the switch must then follow the
  // state.
  find<Gtk::ListBoxRow>(profile, "profile-alarm-fade")->activate();
  ASSERT_TRUE(runMainLoopUntil([&] { return fadeEnabled() == true; }));
  auto* toggle = find<Gtk::Switch>(profile, "alarm-fade-switch");
  ASSERT_TRUE(runMainLoopUntil([&] { return toggle->get_active(); }));
  EXPECT_EQ(toggle->get_accessible()->get_name(), "Gradually increase alarm volume");

  find<Gtk::ListBoxRow>(profile, "profile-alarm-fade-settings")->activate();
  AlarmFadeDialog* dialog = profile.alarmFadeDialogWindow();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->get_title(), "Alarm volume ramp");
  auto dialogText = [&](const char* name) { return find<Gtk::Label>(*dialog, name)->get_text(); };
  EXPECT_EQ(dialogText("alarm-fade-start-text"), "Starting volume: 10%");
  EXPECT_EQ(dialogText("alarm-fade-end-text"), "Ending volume: 70%");
  EXPECT_EQ(dialogText("alarm-fade-seconds-text"), "Step interval: 30 seconds");

  // 84.6 is rounded to 85. The end stood at 70, below that, so it is raised to 85, and its lower
  // limit moves there too, which keeps it from being dragged under the start.
  dialog->start().set_value(84.6);
  EXPECT_EQ(dialogText("alarm-fade-start-text"), "Starting volume: 85%");
  EXPECT_EQ(dialogText("alarm-fade-end-text"), "Ending volume: 85%");
  EXPECT_EQ(dialog->end().get_value(), 85);
  EXPECT_EQ(dialog->end().get_adjustment()->get_lower(), 85);
  // With the start at 100 the end has no other value left, so its slider is hidden. It is still
  // saved, as 100.
  dialog->start().set_value(100);
  EXPECT_FALSE(dialog->end().is_visible());
  dialog->seconds().set_value(12);
  find<Gtk::Button>(*dialog, "alarm-fade-save")->clicked();
  // The interval was 30, so seeing 12 shows that the dialog's values have been stored; start and
  // end are read after that.
  ASSERT_TRUE(
      runMainLoopUntil([&] { return controller_->state()["settings"]["alarmFadeSeconds"] == 12; }));
  const ordered_json& settings = controller_->state()["settings"];
  EXPECT_EQ(settings["alarmFadeStart"], 100);
  EXPECT_EQ(settings["alarmFadeEnd"], 100);
  EXPECT_EQ(settings["alarmFadeEnabled"], true);
  pump();
  EXPECT_EQ(text("profile-alarm-fade-subtitle"), "100% → 100% · every 12 sec +10%");

  // The switch turns it off again.
  toggle->set_active(false);
  ASSERT_TRUE(runMainLoopUntil([&] { return fadeEnabled() == false; }));
}

}  // namespace
}  // namespace tavirel
