// The Stations tab and its search dialog, as real widgets in a window, against the loopback
// test cloud.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/l10n/l10n.h"
#include "app/screens/browse_page.h"
#include "app/screens/facet_dropdown.h"
#include "app/screens/radio_home.h"
#include "app/screens/search_dialog.h"
#include "app/screens/station_tile.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/main_loop_wait.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::CloudRequest;
using testing::runMainLoopUntil;
using testing::stationJson;
using Filters = std::map<std::string, std::string>;

// Builds stations "s<from>" onwards; reply(50, 50, 100) holds s50 to s99. `total` is independent
// of the items, so a test can announce more stations than it sends. A count of zero or less gives
// an empty list.
ordered_json reply(int from, int count, int total, bool tooBroad = false) {
  ordered_json items = ordered_json::array();
  for (int i = from; i < from + count; ++i) items.push_back(stationJson("s" + std::to_string(i)));
  return {{"items", items}, {"total", total}, {"tooBroad", tooBroad}};
}

// Depth-first search that returns the first widget with this name, or null. Glib::wrap hands back
// the C++ object that already belongs to a widget, which is why find() can cast the result to the
// app's own classes.
Gtk::Widget* findIn(GtkWidget* widget, const std::string& name) {
  if (gtk_widget_get_name(widget) == name) return Glib::wrap(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    const std::string& name;
    Gtk::Widget* found = nullptr;
  } search{name};
  // forall also visits the internal children of a container, which foreach leaves out. It cannot
  // be stopped early, so the callback skips the remaining children once something is found. A C
  // callback cannot capture, so the state travels through the data pointer.
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = findIn(child, s->name);
      },
      &search);
  return search.found;
}

// Null means either that no widget has the name or that the first one with it is of another type;
// the search does not go on to a later match.
template <typename T = Gtk::Widget>
T* find(Gtk::Widget& root, const std::string& name) {
  return dynamic_cast<T*>(findIn(GTK_WIDGET(root.gobj()), name));
}

// Hidden dialogs are passed over, so null means that the dialog is closed, even if its object
// still exists.
SearchDialog* openDialog() {
  for (auto* window : Gtk::Window::list_toplevels()) {
    if (auto* dialog = dynamic_cast<SearchDialog*>(window); dialog && dialog->get_visible()) {
      return dialog;
    }
  }
  return nullptr;
}

// Shows RadioHome in a real window with the Stations tab in front. The cloud's station route reads
// total_ and holdPages_ at each request, so a test can change them halfway. Tests act through the
// buttons, then check both the requests the cloud received and what the page shows.
class BrowseScreenTest : public testing::ControllerTest {
 protected:
  BrowseScreenTest() {
    // Set before the widgets are built, so that their first texts are already English.
    setUiLocale(*Locale::parse("en"));
    // The IP lookup of the place, then the catalogue.
    cloud_.answer("GET", "/",
                  CloudAnswer::json(200, {{"success", true},
                                          {"country_code", "CN"},
                                          {"city", "Shanghai"},
                                          {"latitude", 31.0},
                                          {"longitude", 121.4737}}));
    cloud_.routeApi("GET", "stations", [this](const CloudRequest& r) {
      const int offset = std::stoi(r.queryValue("offset").value_or("0"));
      // Pages hold up to 50 stations: with total_ at 100, offset 50 gives min(50, 50), s50 to s99.
      // With total_ at 3, offset 0 gives the three stations s0 to s2.
      auto answer = CloudAnswer::json(200, reply(offset, std::min(50, total_ - offset), total_));
      // The first page is answered at once even while holding; a later page stays open until
      // releaseStalled(), which gives a test time to look at the busy state.
      if (offset > 0 && holdPages_) answer.stalledHead();
      return answer;
    });
    window_.set_default_size(900, 700);
    // A managed widget belongs to its container, so window_ deletes the home screen and home_ is
    // just a pointer to it.
    home_ = Gtk::manage(new RadioHome(*controller_));
    window_.add(*home_);
    window_.show_all();
    // ASSERT macros cannot be used in a constructor, so a timeout here is recorded and the test
    // body still runs.
    EXPECT_TRUE(runMainLoopUntil([&] { return controller_->ready(); }));
    home_->selectTab(RadioHome::kStationsTab);
    EXPECT_TRUE(runMainLoopUntil([&] { return browsePage().get_mapped(); }));
  }
  ~BrowseScreenTest() override {
    if (auto* dialog = openDialog()) dialog->hide();
    // Answers still held must be let go, or a test that ends early would leave a request waiting
    // while the fixture is taken down.
    cloud_.releaseStalled();
    // The interface language is shared by the whole process, so it is put back for the tests that
    // follow.
    resetLocalizationForTesting();
  }

  BrowsePage& browsePage() { return *find<BrowsePage>(window_, "browse-page"); }
  Glib::RefPtr<Gtk::Adjustment> scroll() {
    return find<Gtk::ScrolledWindow>(window_, "browse-scroll")->get_vadjustment();
  }
  std::string header() { return find<Gtk::Label>(window_, "browse-count")->get_text(); }
  // Matches this path alone: local lookups and facet requests are not counted, which lets tests
  // tell search mode from local mode.
  std::vector<CloudRequest> stationRequests() {
    return cloud_.requestsTo("GET", "/api/v1/stations");
  }
  // Runs what is ready now and returns without blocking. It does not wait for the network or for
  // timers that are not yet due; runMainLoopUntil is for those.
  void idle() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  // Searches through the dialog with what `edit` changes in it.
  void searchWith(const std::function<void(SearchDialog&)>& edit) {
    gtk_button_clicked(find<Gtk::Button>(window_, "search-stations")->gobj());
    SearchDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    edit(*dialog);
    // Counted after the edit, just before the click, so that the check at the end covers the
    // search alone: exactly one station request per search.
    const std::size_t before = stationRequests().size();
    gtk_button_clicked(find<Gtk::Button>(*dialog, "search-dialog-search")->gobj());
    ASSERT_TRUE(cloud_.waitForRequests(cloud_.requests().size() + 1));
    ASSERT_TRUE(runMainLoopUntil([&] { return !home_->browseBusy; }));
    ASSERT_EQ(stationRequests().size(), before + 1);
  }

  void pressF5() {
    // GTK gets the key as if it came from the display. The window must be realized, since the
    // event needs its GdkWindow.
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the window, so the event must own one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(window_.get_window()->gobj()));
    event->key.keyval = GDK_KEY_F5;
    event->key.send_event = TRUE;
    // GTK 3 expects key events to carry a device, and gdk_event_new sets none.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                    gdk_window_get_display(event->key.window))));
    gtk_widget_event(GTK_WIDGET(window_.gobj()), event);
    gdk_event_free(event);
  }

  // The number of stations the route claims to have in total, not the size of a page.
  int total_ = 3;
  bool holdPages_ = false;
  Gtk::Window window_;
  RadioHome* home_ = nullptr;
};

// searchWorkingValues turns the old filters into what the dialog edits, and searchFilters turns
// that back into a request. "q" and "sort" are there in each result, "q" even when empty; other
// filters drop out when they have no value.
TEST(SearchFilters, AreTrimmedUpperCasedAndKeepOnlyChosenValues) {
  struct Case {
    Filters old;
    std::function<void(SearchWorkingValues&)> edit;
    Filters expected;
  };
  const std::vector<Case> cases = {
      {{}, [](auto&) {}, {{"q", ""}, {"sort", "clickcount_desc"}}},
      {{{"country", "de"}, {"q", " jazz "}},
       [](auto&) {},
       {{"country", "DE"}, {"q", "jazz"}, {"sort", "clickcount_desc"}}},
      {{{"language", "german"}, {"tag", "rock"}, {"offset", "50"}, {"sort", "name_asc"}},
       [](auto& w) {
         // An emptied language vanishes, " fr" becomes "FR" and "  news " becomes "news". The old
         // offset of 50 must vanish as well: a new search starts at its first page. The chosen
         // sort order stays.
         w.values["language"] = "";
         w.values["tag"] = "  news ";
         w.values["country"] = " fr";
       },
       {{"country", "FR"}, {"tag", "news"}, {"sort", "name_asc"}, {"q", ""}}},
  };
  for (const auto& c : cases) {
    SearchWorkingValues working = searchWorkingValues(c.old);
    c.edit(working);
    EXPECT_EQ(searchFilters(working), c.expected);
  }
}

// "DE" is in the list and an empty value means no choice, so neither adds an entry. "XQ" is
// unknown: it comes first and, having no translations, is shown by its own value in any language
// asked for here.
TEST(FacetChoices, AValueMissingFromTheListStandsAtTheFront) {
  const std::vector<FacetOption> options = {{"DE", "Germany", {{"en", "Germany"}}}};
  EXPECT_EQ(facetChoices(options, "DE").size(), 1u);
  EXPECT_EQ(facetChoices(options, "").size(), 1u);
  const auto choices = facetChoices(options, "XQ");
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].value, "XQ");
  EXPECT_EQ(choices[0].localizedName("zh"), "XQ");
}

TEST_F(BrowseScreenTest, AnEmptyDialogSearchEntersSearchModeAndF5RepeatsIt) {
  EXPECT_EQ(find<Gtk::Label>(window_, "browse-empty")->get_text(),
            "No cached stations. Pull down to refresh or use search.");
  searchWith([](SearchDialog&) {});
  // Even an empty search leaves two filters set. That is what tells search mode from local mode,
  // where the filters are empty.
  EXPECT_EQ(home_->browseFilters, (Filters{{"q", ""}, {"sort", "clickcount_desc"}}));
  EXPECT_EQ(stationRequests().back().rawQuery, "q=&sort=clickcount_desc&offset=0&limit=50");
  EXPECT_NE(find(window_, "browse-station-s2"), nullptr);
  EXPECT_FALSE(find(window_, "browse-empty")->get_visible());

  // F5 must repeat the search with the same query from offset 0. A request to the local path would
  // mean that the page had forgotten its mode.
  pressF5();
  ASSERT_TRUE(runMainLoopUntil([&] { return stationRequests().size() == 2; }));
  EXPECT_EQ(stationRequests().back().rawQuery, "q=&sort=clickcount_desc&offset=0&limit=50");
  EXPECT_TRUE(cloud_.requestsTo("GET", "/api/v1/local").empty());
}

// The dialog shows the stored "de" as it is; trimming and upper-casing happen when the search is
// sent. The new filters replace the old ones, so "old" is gone.
TEST_F(BrowseScreenTest, ADialogSearchSendsTheCountryUpperCased) {
  home_->browseFilters = {{"country", "de"}, {"q", "old"}};
  searchWith([](SearchDialog& dialog) {
    EXPECT_EQ(find<FacetDropdown>(dialog, "country-filter-dropdown")->value(), "de");
    find<Gtk::Entry>(dialog, "keyword-field")->set_text("  jazz ");
  });
  EXPECT_EQ(stationRequests().back().queryValue("country"), "DE");
  EXPECT_EQ(home_->browseFilters,
            (Filters{{"country", "DE"}, {"q", "jazz"}, {"sort", "clickcount_desc"}}));
}

TEST_F(BrowseScreenTest, AMissingCountryStaysSelectedAndCancelChangesNothing) {
  home_->browseFilters = {{"country", "XQ"}, {"language", "german"}, {"sort", "name_desc"}};
  gtk_button_clicked(find<Gtk::Button>(window_, "search-stations")->gobj());
  SearchDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  auto* country = find<FacetDropdown>(*dialog, "country-filter-dropdown");
  EXPECT_EQ(country->value(), "XQ");
  // Row 0 is "Any", so the value that the list lacks takes row 1, ahead of the known countries.
  EXPECT_EQ(country->get_active_row_number(), 1);  // after "Any"
  EXPECT_EQ(find<FacetDropdown>(*dialog, "language-filter-dropdown")->value(), "german");
  EXPECT_EQ(find<Gtk::ComboBoxText>(*dialog, "sort-dropdown")->get_active_id(), "name_desc");
  // Choosing "Any" empties the value in the dialog's working copy. The filters of the home screen
  // still hold "XQ" after Cancel, because they are written by a search and not by the editing.
  country->set_active(0);
  EXPECT_EQ(dialog->working().values.at("country"), "");

  gtk_button_clicked(find<Gtk::Button>(*dialog, "search-dialog-cancel")->gobj());
  idle();
  EXPECT_EQ(openDialog(), nullptr);
  EXPECT_TRUE(stationRequests().empty());
  EXPECT_EQ(home_->browseFilters.at("country"), "XQ");
}

// The lookup waits for a pause in typing, and each new text starts that pause again.
TEST_F(BrowseScreenTest, TypingQuicklyAsksForTagsOncePerPause) {
  cloud_.answerApi(
      "GET", "facets",
      CloudAnswer::json(200, {{"items", {{{"value", "jazz"}}, {{"value", "jazz fm"}}}}}));
  gtk_button_clicked(find<Gtk::Button>(window_, "search-stations")->gobj());
  SearchDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  auto* tag = find<Gtk::Entry>(*dialog, "tag-filter-field");
  // The main loop does not run between these calls, so the four texts fall within one pause and
  // just the last is asked for. The request carries "jazz" trimmed, while the working value keeps
  // the spaces as typed.
  for (const char* text : {"j", "ja", "jaz", " jazz "}) tag->set_text(text);
  ASSERT_TRUE(runMainLoopUntil([&] { return !dialog->tagSuggestions().empty(); }));
  const auto asked = cloud_.requestsTo("GET", "/api/v1/facets");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rawQuery, "kind=tag&q=jazz&limit=100");
  EXPECT_EQ(dialog->tagSuggestions(), (std::vector<std::string>{"jazz", "jazz fm"}));
  EXPECT_EQ(dialog->working().values.at("tag"), " jazz ");

  // A failed lookup offers nothing and says nothing.
  cloud_.answerApi("GET", "facets", CloudAnswer::error(500, "down", "internal"));
  tag->set_text("x");
  ASSERT_TRUE(cloud_.waitForRequests(cloud_.requests().size() + 1));
  idle();
  // The two suggestions from the earlier answer are still there: the failure did not clear or
  // replace them.
  EXPECT_EQ(dialog->tagSuggestions().size(), 2u);
}

// 100 stations make exactly two pages, so the test covers the load in progress and the point where
// the list is complete.
TEST_F(BrowseScreenTest, ScrollingNearTheEndLoadsOnePageAndBackToTopFollowsTheOffset) {
  total_ = 100;
  searchWith([](SearchDialog&) {});
  holdPages_ = true;
  auto adjustment = scroll();
  // Rows are built as they near the view; keep scrolling to the end until the page is asked.
  ASSERT_TRUE(runMainLoopUntil([&] {
    // The predicate scrolls on each poll, since the upper end grows while rows are added. One jump
    // would stop at the end as it was at that moment.
    adjustment->set_value(adjustment->get_upper());
    return home_->browseBusy;
  }));
  // The next page is asked for once all 50 loaded rows exist, not while some are still to be
  // built.
  EXPECT_EQ(browsePage().builtRows(), 50u);
  ASSERT_TRUE(runMainLoopUntil([&] { return cloud_.stalledCount() == 1; }));
  adjustment->set_value(adjustment->get_upper() - 1);
  adjustment->set_value(adjustment->get_upper());
  idle();
  // The requests so far are the search at offset 0 and the held page at offset 50. While that one
  // is open, no other may be added.
  EXPECT_EQ(stationRequests().size(), 2u);
  EXPECT_EQ(stationRequests().back().queryValue("offset"), "50");
  EXPECT_TRUE(find(window_, "browse-back-to-top")->get_visible());

  cloud_.releaseStalled();
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->browseBusy; }));
  EXPECT_EQ(controller_->browse().size(), 100u);
  // Everything is there: the end of the list asks for nothing more.
  ASSERT_TRUE(runMainLoopUntil([&] {
    adjustment->set_value(adjustment->get_upper());
    return browsePage().builtRows() == 100u;
  }));
  adjustment->set_value(adjustment->get_upper());
  idle();
  EXPECT_FALSE(home_->browseBusy);
  // With 100 of 100 stations loaded there is no third request, although the view stands at the end
  // again.
  EXPECT_EQ(stationRequests().size(), 2u);

  gtk_button_clicked(find<Gtk::Button>(window_, "browse-back-to-top")->gobj());
  // The position is polled, so the way back to the top may take several frames; the button goes
  // once the offset is 0.
  ASSERT_TRUE(runMainLoopUntil([&] { return adjustment->get_value() == 0; }));
  EXPECT_FALSE(home_->showBackToTop);
  EXPECT_FALSE(find(window_, "browse-back-to-top")->get_visible());
}

TEST_F(BrowseScreenTest, RowsAreBuiltBetweenFramesTwoPagesAheadOfTheViewAndNoFurther) {
  // One answer carries all 120 stations, more than a normal page, so no second request can blur
  // how many rows are built.
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, reply(0, 120, 120)));
  searchWith([](SearchDialog&) {});
  auto* list = find<Gtk::ListBox>(window_, "browse-list");
  auto adjustment = scroll();
  // The rows of the first screen come with the result, the rest between the next frames.
  EXPECT_GT(browsePage().builtRows(), 0u);
  // Building all rows at once would block the loop for long lists, so some must still be missing
  // right after the result.
  EXPECT_LT(browsePage().builtRows(), 120u);
  // Three page heights from the scroll position: the page in view and two more below it. At the
  // top with a page of 600 pixels, the list must be at least 1800 pixels high.
  auto ahead = [&] {
    return list->get_allocated_height() >=
           adjustment->get_value() + 3 * adjustment->get_page_size();
  };
  // Once the rows ahead exist (laid out in the frame after the last slice), building stops:
  // nothing is left to run.
  ASSERT_TRUE(runMainLoopUntil([&] { return !browsePage().buildingRows() && ahead(); }));
  idle();
  EXPECT_FALSE(browsePage().buildingRows());
  const std::size_t built = browsePage().builtRows();
  EXPECT_LT(built, 120u);

  // Scrolling moves the rows ahead along, until the list's end.
  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  // At the old end, ahead() asks for about two more page heights of rows than the list had, so
  // building has to start again.
  ASSERT_TRUE(runMainLoopUntil([&] { return browsePage().builtRows() > built && ahead(); }));
  // A row or two a slice on a slow machine (the sanitizer lane): time enough for all.
  ASSERT_TRUE(runMainLoopUntil(
      [&] {
        adjustment->set_value(adjustment->get_upper());
        return browsePage().builtRows() == 120u;
      },
      std::chrono::seconds(90)));
  EXPECT_NE(find(window_, "browse-station-s119"), nullptr);
}

TEST_F(BrowseScreenTest, SwitchingTabsKeepsFiltersAndRows) {
  searchWith(
      [](SearchDialog& dialog) { find<Gtk::Entry>(dialog, "keyword-field")->set_text("rock"); });
  // The address of the row is kept and compared later: the same pointer shows that the widget
  // survived, where a lookup by name would also accept a rebuilt one.
  Gtk::Widget* row = find(window_, "browse-station-s0");
  home_->selectTab(RadioHome::kRecentTab);
  home_->selectTab(RadioHome::kStationsTab);
  idle();
  EXPECT_EQ(home_->browseFilters.at("q"), "rock");
  EXPECT_EQ(find(window_, "browse-station-s0"), row);
  // Coming back to the tab must not search again.
  EXPECT_EQ(stationRequests().size(), 1u);

  // A refresh that brings the same first stations keeps their rows.
  controller_->notifyListeners();
  // The notification brings the page the stations it already shows, and rows for the same stations
  // must be reused. Otherwise each change in the controller would rebuild the list under the user.
  EXPECT_EQ(find(window_, "browse-station-s0"), row);
}

TEST_F(BrowseScreenTest, HeaderLineTellsTheCountTheCapAndTheMissingPlace) {
  struct Case {
    int total;
    bool tooBroad;
    const char* english;
    const char* chinese;
  };
  // The header counts `total`, not the three stations sent. The cap is mentioned in two cases:
  // when the total exceeds 500, as 600 does, and when the cloud reports the search as too broad,
  // even with a total of 20.
  const Case cases[] = {
      {3, false, "3 stations found", "找到 3 个电台"},
      {600, false, "600 stations found (maximum 500 returned)",
       "找到 600 个电台（最多返回 500 个）"},
      {20, true, "20 stations found (maximum 500 returned)", "找到 20 个电台（最多返回 500 个）"},
  };
  for (const auto& c : cases) {
    cloud_.answerApi("GET", "stations", CloudAnswer::json(200, reply(0, 3, c.total, c.tooBroad)));
    // The search goes straight to the controller, past the page. The page is then refreshed by
    // hand, and again after each change of language, because the header text is made during a
    // refresh.
    async::runUntilComplete(controller_->search({{"q", ""}}));
    setUiLocale(*Locale::parse("en"));
    browsePage().refresh();
    EXPECT_EQ(header(), c.english);
    setUiLocale(*Locale::parse("zh_CN"));
    browsePage().refresh();
    EXPECT_EQ(header(), c.chinese);
  }
  setUiLocale(*Locale::parse("en"));

  // Local mode: the place stands at the right end while no filter is set.
  ordered_json some = reply(0, 2, 2);
  // The cloud sends two stations and still asks for a country. As stations came, the lookup counts
  // as done and clears the filters; with an empty list they are kept, as
  // AFailedLocalLookupKeepsTheFiltersAndShowsItsText shows.
  some["needsCountrySelection"] = true;
  cloud_.answerApi("GET", "local", CloudAnswer::json(200, some));
  home_->browseFilters = {{"q", "x"}};
  browsePage().runLocal();
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->browseBusy; }));
  EXPECT_TRUE(home_->browseFilters.empty());
  EXPECT_EQ(header(), "Location unavailable. Select a country/region or search stations");
  auto* place = find<Gtk::Label>(window_, "browse-place");
  EXPECT_TRUE(place->get_visible());
  // City and country code come from the IP lookup that the fixture answers.
  EXPECT_EQ(place->get_text(), "Shanghai · CN");
  EXPECT_LE(place->get_allocated_width(), 110);
}

TEST_F(BrowseScreenTest, TheMissingPlaceHeaderSpeaksEveryCatalogueLanguage) {
  ordered_json some = reply(0, 2, 2);
  some["needsCountrySelection"] = true;
  cloud_.answerApi("GET", "local", CloudAnswer::json(200, some));
  browsePage().runLocal();
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->browseBusy; }));
  ASSERT_TRUE(controller_->needsCountrySelection());

  const std::string english = "Location unavailable. Select a country/region or search stations";
  setUiLocale(*Locale::parse("de"));
  browsePage().refresh();
  EXPECT_EQ(header(),
            "Standort nicht verfügbar. Wählen Sie ein Land bzw. eine Region oder suchen Sie nach "
            "Sendern");
  setUiLocale(*Locale::parse("zh_CN"));
  browsePage().refresh();
  EXPECT_EQ(header(), "无法确定所在地，请搜索电台");
  // For these the exact words are left open. The text must be there and must differ from the
  // English one, so a language without this translation fails here, and the message names it.
  for (const char* language : {"fr", "es", "pt", "nl", "sv", "nb", "da"}) {
    setUiLocale(*Locale::parse(language));
    browsePage().refresh();
    EXPECT_NE(header(), english) << language;
    EXPECT_FALSE(header().empty()) << language;
  }
  setUiLocale(*Locale::parse("en"));
  browsePage().refresh();
  EXPECT_EQ(header(), english);
}

TEST_F(BrowseScreenTest, RetryInTheBannerLeavesSearchModeLikeTheLocalStationsAction) {
  // A search result is shown and its cache could not be written: the banner offers Retry.
  total_ = 120;
  // The search itself succeeds; what fails is storing its result, and that raises the banner.
  // Writes work again before Retry is clicked, so the retry can complete.
  store_.failWrites = true;
  searchWith(
      [](SearchDialog& dialog) { find<Gtk::Entry>(dialog, "keyword-field")->set_text("jazz"); });
  store_.failWrites = false;
  ASSERT_TRUE(find(window_, "message-banner")->get_visible());
  // The place belongs to local mode and is hidden while a search is shown.
  EXPECT_FALSE(find(window_, "browse-place")->get_visible());

  bool holdLocal = true;
  // Serves local0 to local79 in pages of 50: offset 50 runs to min(100, 80) and gives the last 30.
  // holdLocal is captured by reference, so clearing it below takes effect for later requests.
  cloud_.routeApi("GET", "local", [&holdLocal](const CloudRequest& r) {
    const int offset = std::stoi(r.queryValue("offset").value_or("0"));
    ordered_json items = ordered_json::array();
    for (int i = offset; i < std::min(offset + 50, 80); ++i) {
      items.push_back(stationJson("local" + std::to_string(i)));
    }
    auto answer = CloudAnswer::json(200, {{"items", items}, {"total", 80}, {"tooBroad", false}});
    if (holdLocal) answer.stalledHead();
    return answer;
  });
  auto localRequests = [&] { return cloud_.requestsTo("GET", "/api/v1/local"); };
  auto* retry = find<Gtk::Button>(window_, "message-banner-retry");
  retry->clicked();
  // While it runs, the tab is busy as with the local-stations action.
  ASSERT_TRUE(runMainLoopUntil([&] { return cloud_.stalledCount() == 1; }));
  EXPECT_TRUE(home_->browseBusy);
  EXPECT_FALSE(find<Gtk::Button>(window_, "find-local-stations")->get_sensitive());
  EXPECT_FALSE(retry->get_sensitive());
  // Cleared before the release, so the requests further down are answered without a hold.
  holdLocal = false;
  cloud_.releaseStalled();
  // Both conditions are needed: the controller must have dropped the search filters, and the page
  // must have finished its work.
  ASSERT_TRUE(
      runMainLoopUntil([&] { return controller_->filters().empty() && !home_->browseBusy; }));
  EXPECT_TRUE(retry->get_sensitive());

  // Local mode, exactly as after "Find local stations".
  EXPECT_TRUE(home_->browseFilters.empty());
  auto* place = find<Gtk::Label>(window_, "browse-place");
  EXPECT_TRUE(place->get_visible());
  EXPECT_EQ(place->get_text(), "Shanghai · CN");
  ASSERT_EQ(controller_->browse().size(), 50u);
  EXPECT_EQ(controller_->browse().front().id(), "local0");

  // The next page continues the local stations.
  std::size_t before = cloud_.requests().size();
  // The offset continues from the 50 local stations, and the count of station requests stays at 1.
  // A page that still remembered the search would ask the wrong path here.
  browsePage().loadMoreBrowse();
  ASSERT_TRUE(cloud_.waitForRequests(before + 1));
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->browseBusy; }));
  EXPECT_EQ(stationRequests().size(), 1u);
  ASSERT_EQ(localRequests().size(), 2u);
  // The coordinates are those of the fixture's IP lookup, the same for each page, so the second
  // page continues the list of the first.
  EXPECT_EQ(localRequests().back().rawQuery,
            "lat=31.0&lon=121.4737&radiusKm=200&offset=50&limit=50");
  ASSERT_EQ(controller_->browse().size(), 80u);
  // Index 50 is the first station of the second page. Finding local50 there, and local79 at the
  // end, shows that the pages join without a gap or a repeat.
  EXPECT_EQ(controller_->browse()[50].id(), "local50");
  EXPECT_EQ(controller_->browse().back().id(), "local79");

  // Pull-down repeats the local lookup, not the old search.
  before = cloud_.requests().size();
  pressF5();
  ASSERT_TRUE(cloud_.waitForRequests(before + 1));
  // The list shrinks from 80 to 50, which shows that the refresh replaced it and did not append to
  // it.
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->browse().size() == 50u; }));
  EXPECT_EQ(stationRequests().size(), 1u);
  // The three requests are the retry, the next page and this refresh.
  ASSERT_EQ(localRequests().size(), 3u);
  EXPECT_EQ(localRequests().back().queryValue("offset"), "0");
  EXPECT_EQ(controller_->browse().front().id(), "local0");
  EXPECT_TRUE(place->get_visible());
}

// An empty list together with the request for a country counts as a failure: the earlier filters
// stay, and the reason appears in the snack bar.
TEST_F(BrowseScreenTest, AFailedLocalLookupKeepsTheFiltersAndShowsItsText) {
  cloud_.answerApi(
      "GET", "local",
      CloudAnswer::json(
          200, {{"items", ordered_json::array()}, {"total", 0}, {"needsCountrySelection", true}}));
  home_->browseFilters = {{"q", "kept"}, {"sort", "name_asc"}};
  browsePage().runLocal();
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->browseBusy; }));
  EXPECT_EQ(home_->browseFilters.at("q"), "kept");
  auto snack = find<Gtk::Box>(window_, "snack-bar")->get_children();
  ASSERT_EQ(snack.size(), 1u);
  EXPECT_FALSE(dynamic_cast<Gtk::Label*>(snack[0])->get_text().empty());
}

TEST_F(BrowseScreenTest, RowsShowLanguagesAndTheFavoriteToggleAndPlayOnTap) {
  ordered_json answer = reply(0, 2, 2);
  // The second station loses its language and country, so the two rows cover both forms of the
  // subtitle: the language code after the flag, and a fixed text in its place.
  answer["items"][1]["language"] = ordered_json::array();
  answer["items"][1]["country_code"] = "";
  cloud_.answerApi("GET", "stations", CloudAnswer::json(200, answer));
  searchWith([](SearchDialog&) {});
  const auto& stations = controller_->browse();
  EXPECT_EQ(stationSubtitle(stations[0]), stations[0].flag() + "  de");
  EXPECT_EQ(stationSubtitle(stations[1]), stations[1].flag() + "  Unknown language");

  auto* favorite = find<Gtk::Button>(window_, "browse-station-s1-favorite");
  ASSERT_NE(favorite, nullptr);
  EXPECT_EQ(favorite->get_tooltip_text(), "Favorite");
  EXPECT_FALSE(controller_->currentStation().has_value());

  // The row is itself a button, and clicking it plays the station. The queue then holds both
  // stations listed, not just the one that was tapped.
  gtk_button_clicked(find<Gtk::Button>(window_, "browse-station-s1")->gobj());
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->currentStation().has_value(); }));
  EXPECT_EQ(controller_->currentStation()->id(), "s1");
  EXPECT_EQ(controller_->queue().size(), 2u);
}

}  // namespace
}  // namespace tavirel
