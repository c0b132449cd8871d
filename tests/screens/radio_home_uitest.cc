// The home screen with real widgets: action failures as snack bars, the message banner.
#include "app/screens/radio_home.h"

#include <gtest/gtest.h>

#include "app/l10n/l10n.h"
#include "tests/support/home_screen_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/widget_lookup.h"

namespace tavirel {
namespace {

using testing::find;

using RadioHomeTest = testing::HomeScreenTest;

TEST_F(RadioHomeTest, AFailedActionShowsItsTextInTheSnackBar) {
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the lambda would be a plain function, and the error would leave the call itself instead of
  // the task that act() awaits.
  async::spawn(home_->act([]() -> async::Task<void> {
    throw StateError("Syncing or signing in. Please wait.");
    co_return;
  }()));
  pump();
  auto* snack = find<Gtk::Box>(*home_, "snack-bar");
  ASSERT_TRUE(snack);
  // The text is read from the snack bar's first child. The same label pointer is read again after
  // the second failure, so the snack bar has to reuse this label rather than build a new one.
  auto* label = dynamic_cast<Gtk::Label*>(snack->get_children().front());
  // The thrown text has no "Bad state: " in front; that prefix is added on the way to the label.
  EXPECT_EQ(label->get_text(), "Bad state: Syncing or signing in. Please wait.");

  // Favourites need an account: the sync button is absent and the refusal is shown.
  EXPECT_FALSE(find<Gtk::Button>(*home_, "sync-settings")->get_visible());
  async::spawn(
      home_->act(controller_->toggleFavorite(Station::fromJson(testing::stationJson("a")))));
  pump();
  EXPECT_EQ(label->get_text(), "Please sign in first");
}

TEST_F(RadioHomeTest, TheMessageBannerClosesAndItsRetryLooksForLocalStations) {
  auto* banner = find<Gtk::Box>(*home_, "message-banner");
  EXPECT_FALSE(banner->get_visible());
  async::spawn(controller_->play(Station::fromJson(testing::stationJson("a")), {}));
  pump();
  // The stream has to be playing before the error arrives, hence the pump after play. The banner
  // shows the code -2 but not the detail "gone".
  player_->pushError(-2, "gone");
  pump();
  EXPECT_TRUE(banner->get_visible());
  EXPECT_EQ(find<Gtk::Label>(*home_, "message-banner-text")->get_text(),
            "Stream interrupted (-2). Reconnecting in 2s (1/3).");

  // Both answers are set before the click, because the retry sends its requests as soon as the
  // main loop runs.
  cloud_.answer("GET", "/", testing::CloudAnswer::json(200, {{"success", false}}));
  cloud_.answerApi("GET", "local",
                   testing::CloudAnswer::json(200, {{"items", nlohmann::ordered_json::array()},
                                                    {"total", 0},
                                                    {"needsCountrySelection", true}}));
  find<Gtk::Button>(*home_, "message-banner-retry")->clicked();
  // The click only starts the work. What is registered as "local" arrives at the cloud under
  // /api/v1/local.
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return !cloud_.requestsTo("GET", "/api/v1/local").empty(); }));

  find<Gtk::Button>(*home_, "message-banner-close")->clicked();
  EXPECT_FALSE(banner->get_visible());
}

// A tab's page is built when it is first shown, in the state of that moment.
TEST_F(RadioHomeTest, TabsSwitchTitleAndStationActions) {
  EXPECT_FALSE(find<Gtk::Button>(*home_, "search-stations")->get_visible());
  // A null result here means that the page does not exist yet, not merely that it is hidden.
  EXPECT_EQ(testing::findWidget(*home_, "browse-list"), nullptr);
  EXPECT_EQ(testing::findWidget(*home_, "recent-empty"), nullptr);
  find<Gtk::Button>(*home_, "tab-stations")->clicked();
  // Nothing pumps the main loop between click and lookup, so the page must be built inside the
  // click handler.
  EXPECT_NE(testing::findWidget(*home_, "browse-list"), nullptr);
  EXPECT_EQ(home_->tabIndex(), RadioHome::kStationsTab);
  EXPECT_TRUE(find<Gtk::Button>(*home_, "search-stations")->get_visible());
  EXPECT_EQ(find<Gtk::Button>(*home_, "search-stations")->get_tooltip_text(), "Search stations");
  find<Gtk::Button>(*home_, "tab-recent")->clicked();
  EXPECT_FALSE(find<Gtk::Button>(*home_, "search-stations")->get_visible());
  EXPECT_EQ(find<Gtk::Label>(*home_, "recent-empty")->get_text(),
            "No recently played stations\nSign in to keep the latest 50 stations");
}

}  // namespace
}  // namespace tavirel
