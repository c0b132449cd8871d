// The Favorites and Recent tabs with real widgets, signed in to the test cloud's account:
// reordering by dragging a handle and from the keyboard, the grid, the move sheet, the group
// dialogs and the fall-back to the default group.
#include "app/screens/favorites_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/screens/favorite_group_dialogs.h"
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
using Ids = std::vector<std::string>;

// Builds one entry in the shape of the state document's favourites. The braces hold pairs that
// start with a string, so the JSON library makes an object of them and not an array. The play time
// is zero for each entry, so no test can tell favourites apart by it.
ordered_json favoriteEntry(const std::string& id, const std::string& group, int addedAt) {
  return {{"stationId", id}, {"addedAt", addedAt}, {"groupId", group}, {"playSeconds", 0}};
}

// Reduces stations to their ids, so that a queue can be compared with a plain list, order and
// duplicates included.
Ids idsOf(const std::vector<Station>& stations) {
  Ids ids;
  for (const auto& station : stations) ids.push_back(station.id());
  return ids;
}

// The window that takes the pointer events of `widget`: its own, or the input window a
// button keeps inside its parent's.
GdkWindow* inputWindow(Gtk::Widget& widget) {
  // The widget has to be realized, since its GdkWindow is used without a check. For a widget
  // without a window of its own, get_window() gives the parent's, which is why the next test is
  // needed.
  GdkWindow* window = widget.get_window()->gobj();
  if (widget.get_has_window()) return window;
  // The peeked list belongs to GDK and must not be freed here.
  for (GList* child = gdk_window_peek_children(window); child; child = child->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(child->data), &owner);
    // GTK stores the owning widget as the user data of each window it registers, so comparing that
    // pointer finds the button's input window among those of its siblings.
    if (owner == widget.gobj()) return GDK_WINDOW(child->data);
  }
  // Reached by a widget that has neither kind of window, such as a plain label. sendPointer()
  // turns this into a test failure.
  return nullptr;
}

// Delivers a synthetic pointer event to `widget` (coordinates in the widget's).
void sendPointer(GdkEventType type, Gtk::Widget& widget, double x, double y, guint button = 1) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* window = inputWindow(widget);
  // A fatal assertion leaves only this function. The calling test goes on, with the failure
  // recorded and no event delivered.
  ASSERT_NE(window, nullptr);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  if (type == GDK_MOTION_NOTIFY) {
    // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
    // Without it the widget's window would be released too early.
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    // Motion is reported with the first button held, whatever `button` says, which makes each move
    // part of a left-button drag.
    event->motion.state = GDK_BUTTON1_MASK;
  } else {
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    // The state tells which buttons were down just before the event: none for a press, the button
    // itself for a release. For button 3 the mask of button 1 (bit 8) is shifted by two to bit 10,
    // which is GDK_BUTTON3_MASK.
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK << (button - 1) : 0;
  }
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  // Goes through GTK's own dispatch, grabs included, and the handlers have run when it returns, so
  // the event can be freed straight after.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Shows the Favorites tab and plays the server through `account_`. A test fills the state and
// signs in with signIn(), acts on the widgets, then calls settle() before it looks at rows or
// positions. documentOrder() reads what the controller holds and rowOrder() what the screen shows,
// so comparing the two catches a list that lags behind its data.
class FavoritesPageTest : public testing::HomeScreenTest {
 protected:
  FavoritesPageTest() {
    // Every station the personal state refers to is known to the catalogue.
    cloud_.routeApi("POST", "stations/batch", [](const CloudRequest& r) {
      const ordered_json body = r.json();
      ordered_json items = ordered_json::array();
      // One station is answered for each id asked, in the order asked, so tests can make up ids
      // freely and no favourite is dropped as unknown.
      for (const auto& id : body["ids"]) items.push_back(stationJson(id.get<std::string>()));
      return CloudAnswer::json(200, {{"items", items}});
    });
    home_->selectTab(RadioHome::kFavoritesTab);
    pump();
  }
  // Hides the dialogs a test left open, as happens when an assertion ends it halfway. This runs
  // before the base class is torn down, while the page can still be looked up and the main loop
  // can still handle the closing.
  ~FavoritesPageTest() override {
    for (Gtk::Window* dialog : std::initializer_list<Gtk::Window*>{
             page().nameDialog(), page().deleteDialog(), page().moveDialog()}) {
      if (dialog) dialog->hide();
    }
    pump();
  }

  // Signs in with these favourites (all in "default" unless given as "id@group") and groups.
  void signIn(const Ids& favorites,
              const std::vector<std::pair<std::string, std::string>>& groups = {}) {
    // Counts up from 1, so the favourites have distinct, rising times in the order given.
    int added = 0;
    for (const auto& favorite : favorites) {
      const auto at = favorite.find('@');
      // The state is filled before the login below, so that signing in already brings it. "x@g1"
      // gives station "x" in group "g1", while "a" has no "@" and goes to "default".
      account_.state["favorites"].push_back(
          favoriteEntry(favorite.substr(0, at),
                        at == std::string::npos ? "default" : favorite.substr(at + 1), ++added));
    }
    for (const auto& [id, name] : groups) {
      account_.state["settings"]["favoriteGroups"].push_back(
          {{"id", id}, {"name", name}, {"createdAt", 1}});
    }
    run(controller_->login("ana@example.org", "password1"));
    // With no group given the favourites of all groups are counted, so the number matches even
    // when some were listed with "@group".
    settle([&] { return controller_->favoriteStations(std::nullopt).size() == favorites.size(); });
  }

  // The result is dereferenced unchecked, so the page must exist under this name for as long as a
  // test runs.
  FavoritesPage& page() { return *find<FavoritesPage>(*home_, "favorites-page"); }
  // Looks only inside the page and gives nullptr when there is no match, which tests use to check
  // that something is absent. Dialogs are separate windows and are searched with find() directly.
  template <typename W = Gtk::Widget>
  W* widget(const std::string& name) {
    return find<W>(page(), name);
  }
  // The favourites of a group in the document's order.
  Ids documentOrder(const std::string& group = "default") {
    Ids ids;
    for (const auto& entry : controller_->state()["favorites"]) {
      // An entry without a group id counts as belonging to the default group.
      if (entry.value("groupId", "default") == group) ids.push_back(entry["stationId"]);
    }
    return ids;
  }
  // The rows of the list in the order shown.
  Ids rowOrder() {
    Ids ids;
    for (auto* row : widget<Gtk::ListBox>("favorites-list")->get_children()) {
      // A row named "favorite-row-a" yields "a". Each child of the list must carry the prefix,
      // because it is cut off by length without being compared. Rows not built yet are not in the
      // result.
      ids.push_back(row->get_name().substr(std::string("favorite-row-").size()));
    }
    return ids;
  }
  // A missing widget counts as not visible. GTK's is_visible() also looks at the parents, so a
  // shown label inside a hidden box gives false.
  bool visible(const std::string& name) {
    auto* found = widget(name);
    return found && found->is_visible();
  }
  // Relies on the label being the first child of the bar. Tests read an empty text as "no
  // message".
  std::string snackText() {
    auto* snack = find<Gtk::Box>(*home_, "snack-bar");
    return dynamic_cast<Gtk::Label*>(snack->get_children().front())->get_text();
  }
  // Goes through the drop-down, so its change handler runs as it would for a user. Choosing the id
  // that is already active emits no change.
  void choose(const std::string& combo, const std::string& id) {
    widget<Gtk::ComboBoxText>(combo)->set_active_id(id);
    pump();
  }
  // Waits for a change to arrive in the document, then for the screen to follow and be laid
  // out (new rows have no place yet, rows put in a new order keep their old ones until then).
  void settle(const std::function<bool()>& done) {
    // First waits for the data, then for the layout. If either times out, only settle() is left
    // and the test carries on with the failure recorded.
    ASSERT_TRUE(runMainLoopUntil(done));
    ASSERT_TRUE(runMainLoopUntil([&] {
      pump();
      auto* list = widget<Gtk::ListBox>("favorites-list");
      // A list that is not on screen gets no layout, so waiting for its rows to be placed would
      // only end in a timeout.
      if (!list->get_mapped()) return true;
      int bottom = 0;
      for (auto* row : list->get_children()) {
        const auto place = row->get_allocation();
        // A row that was never laid out has a height of 1. A row starting above the end of the
        // previous one still has its old place: with rows 50 high, after a swap the first could
        // still be at 50 and the second at 0, and 0 is less than 100.
        if (place.get_height() <= 1 || place.get_y() < bottom) return false;
        bottom = place.get_y() + place.get_height();
      }
      return true;
    }));
  }

  // Presses the handle of `station`, moves to `y` in the coordinates of `row` and lets go.
  void dragHandle(const std::string& station, Gtk::Widget& over, int y) {
    auto* handle = widget("favorite-handle-" + station);
    ASSERT_NE(handle, nullptr);
    int x = 0;
    int handleY = 0;
    // All events go to the handle, so the drop point is converted to its coordinates, where it is
    // negative for a drag upwards. Only the vertical part is used; the pointer stays at x = 4.
    ASSERT_TRUE(over.translate_coordinates(*handle, 4, y, x, handleY));
    sendPointer(GDK_BUTTON_PRESS, *handle, 4, 4);
    // The first move stops midway between the press and the drop point. With handleY at 120 it is
    // (4 + 120) / 2 = 62, and with -80 it is -38.
    sendPointer(GDK_MOTION_NOTIFY, *handle, 4, (4 + handleY) / 2);
    sendPointer(GDK_MOTION_NOTIFY, *handle, 4, handleY);
    sendPointer(GDK_BUTTON_RELEASE, *handle, 4, handleY);
    pump();
  }
  void pressKey(guint key, GdkModifierType state) {
    // Only the press is sent, without a release. The row meant to react must have the focus
    // beforehand.
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window_.get_window()->gobj()));
    event->key.keyval = key;
    event->key.state = state;
    event->key.send_event = TRUE;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                    gdk_window_get_display(event->key.window))));
    // The event is given to the top-level window, which passes it on to the focused widget as with
    // real typing, so shortcuts handled at either level are exercised.
    gtk_widget_event(GTK_WIDGET(window_.gobj()), event);
    gdk_event_free(event);
    pump();
  }

  // Built after the base class, whose cloud it uses, and before the constructor body adds its
  // route. Tests that change its state after signing in also raise its revision before refreshing.
  testing::AccountCloud account_{cloud_};
};

TEST_F(FavoritesPageTest, DraggingAHandleOntoARowMovesTheFavoriteThere) {
  signIn({"a", "b", "c", "d"});
  // settle() looks at the rows only, so the handles are waited for separately.
  ASSERT_TRUE(runMainLoopUntil([&] { return widget("favorite-handle-a") != nullptr; }));
  EXPECT_EQ(rowOrder(), (Ids{"a", "b", "c", "d"}));
  EXPECT_EQ(widget("favorite-handle-a")->get_tooltip_text(), "Drag to reorder");
  EXPECT_EQ(widget("favorite-handle-a")->get_accessible()->get_name(), "Drag to reorder");

  struct Case {
    const char* what;
    std::string station;
    std::string over;  // the row it is dropped on; "" below the last row
    Ids expected;
  };
  // Each case starts from the order the one before it left, so they can't be reordered or removed
  // singly. The dragged station takes the place of the row it is dropped on: "a" dropped on "c" in
  // a, b, c, d lands at index 2 and gives b, c, a, d.
  const std::vector<Case> cases = {
      {"down", "a", "c", {"b", "c", "a", "d"}},
      {"up", "d", "b", {"d", "b", "c", "a"}},
      {"past the end", "b", "", {"d", "c", "a", "b"}},
      {"onto itself", "c", "c", {"d", "c", "a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last row is looked up anew in each round, because the previous drags changed which one
    // it is.
    Gtk::Widget* target = c.over.empty() ? widget("favorite-row-" + rowOrder().back())
                                         : widget("favorite-row-" + c.over);
    ASSERT_NE(target, nullptr);
    const int y =
        c.over.empty() ? target->get_allocated_height() + 200 : target->get_allocated_height() / 2;
    // Kept from before the drag, so that the comparison below can tell a moved row from a rebuilt
    // one.
    Gtk::Widget* row = widget("favorite-row-" + c.station);
    dragHandle(c.station, *target, y);
    // For the drop onto itself the order is right from the start, so this passes at once and only
    // the layout is waited for.
    settle([&] { return documentOrder() == c.expected; });
    EXPECT_EQ(rowOrder(), c.expected);
    // The row itself moved rather than being built again, and nothing is left highlighted.
    EXPECT_EQ(widget("favorite-row-" + c.station), row);
    EXPECT_EQ(row->get_opacity(), 1.0);
  }
  EXPECT_EQ(snackText(), "");
}

TEST_F(FavoritesPageTest, AltArrowsMoveTheFocusedRowWithinTheGroup) {
  // Only the default group's favourites count: "x" in another group sits between them.
  signIn({"a", "x@g1", "b", "c"}, {{"g1", "Jazz"}});
  ASSERT_TRUE(runMainLoopUntil([&] { return widget("favorite-c") != nullptr; }));
  widget("favorite-c")->grab_focus();

  // The document holds a, x, b, c with "x" in another group. Moving "c" up one place within its
  // own group must pass "b" and leave "x" in its group.
  pressKey(GDK_KEY_Up, GDK_MOD1_MASK);
  settle([&] { return documentOrder() == Ids{"a", "c", "b"}; });
  EXPECT_EQ(documentOrder("g1"), (Ids{"x"}));
  EXPECT_EQ(rowOrder(), (Ids{"a", "c", "b"}));
  // The moved row must keep the focus, because the next key press goes to whichever row has it.
  EXPECT_TRUE(widget("favorite-c")->is_focus());

  pressKey(GDK_KEY_Up, GDK_MOD1_MASK);
  settle([&] { return documentOrder() == Ids{"c", "a", "b"}; });
  // At the top it goes no further; without Alt the arrows only move the focus.
  pressKey(GDK_KEY_Up, GDK_MOD1_MASK);
  pressKey(GDK_KEY_Down, GdkModifierType(0));
  EXPECT_EQ(documentOrder(), (Ids{"c", "a", "b"}));
  EXPECT_EQ(snackText(), "");

  // The plain arrow above may have moved the focus, so it is set explicitly before the next move.
  widget("favorite-a")->grab_focus();
  pressKey(GDK_KEY_Down, GDK_MOD1_MASK);
  settle([&] { return documentOrder() == Ids{"c", "b", "a"}; });
  EXPECT_EQ(documentOrder("g1"), (Ids{"x"}));
}

TEST_F(FavoritesPageTest, ALongListBuildsRowsAsTheyNearTheView) {
  Ids many;
  for (int i = 0; i < 100; ++i) many.push_back("s" + std::to_string(i));
  signIn(many);
  ASSERT_EQ(page().builtCount(), FavoritesPage::kBatch);
  // The ids start at s0, so s40 is the 41st station and must lie beyond the first batch.
  EXPECT_EQ(widget("favorite-s40"), nullptr);

  // Moving the last row built so far down brings the next rows, and it keeps the focus.
  const std::string last = "s" + std::to_string(FavoritesPage::kBatch - 1);
  widget("favorite-" + last)->grab_focus();
  pressKey(GDK_KEY_Down, GDK_MOD1_MASK);
  // The row goes from index kBatch - 1 to kBatch, a place that had no row yet, so the move can
  // only be shown once more rows are built.
  settle([&] { return documentOrder()[FavoritesPage::kBatch] == last; });
  EXPECT_TRUE(widget("favorite-" + last)->is_focus());

  auto adjustment = widget<Gtk::ScrolledWindow>("favorites-list-scroll")->get_vadjustment();
  // The end is scrolled to again on each turn, since the upper limit grows with every batch of
  // rows and a single jump would stop at the old end.
  ASSERT_TRUE(runMainLoopUntil([&] {
    adjustment->set_value(adjustment->get_upper());
    return page().builtCount() == many.size();
  }));
  // There is no data to wait for here, only the layout of the newly built rows.
  settle([] { return true; });
  EXPECT_EQ(rowOrder(), documentOrder());
}

TEST_F(FavoritesPageTest, HandlesAndTheHintOnlyInManualOrderAndListView) {
  signIn({"a", "b", "c", "d"});
  struct Case {
    const char* sort;
    const char* view;
    bool handles;
  };
  const Case cases[] = {
      {"manual", "list", true},
      {"name", "list", false},
      {"manual", "grid", false},
      {"duration", "grid", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sort) + " " + c.view);
    choose("favorites-sort", c.sort);
    // The button toggles between the two views, so it is clicked only when the case needs the
    // other one.
    if (controller_->favoriteView() != c.view) widget<Gtk::Button>("favorites-view")->clicked();
    settle([&] {
      return controller_->favoriteSort() == c.sort && controller_->favoriteView() == c.view;
    });
    // Converted to a string because comparing two `const char*` would compare addresses and not
    // text.
    const bool grid = std::string(c.view) == "grid";
    EXPECT_EQ(visible("favorites-hint"), c.handles);
    EXPECT_EQ(widget("favorite-handle-a") != nullptr, c.handles);
    EXPECT_EQ(widget("favorite-cell-a") != nullptr, grid);
    // Rows without handles are plain station rows, heart included.
    EXPECT_EQ(widget("favorite-a-favorite") != nullptr, !grid && !c.handles);
    // The tooltip names the view a click leads to, not the one being shown.
    EXPECT_EQ(widget("favorites-view")->get_tooltip_text(), grid ? "List view" : "Logo view");
  }
  EXPECT_EQ(find<Gtk::Label>(page(), "favorites-hint")->get_text(),
            "In list view, drag the handle to save your order");
}

TEST_F(FavoritesPageTest, TheGridHasThreeSquareColumnsAndACellPlaysWithTheShownQueue) {
  signIn({"a", "b", "c", "d"});
  widget<Gtk::Button>("favorites-view")->clicked();
  // The last cell is waited for, so that all four exist before their positions are read.
  settle([&] { return widget("favorite-cell-d") != nullptr; });
  auto allocation = [&](const std::string& id) {
    return widget("favorite-cell-" + id)->get_allocation();
  };
  // Logos settle to the size the cells leave them.
  ASSERT_TRUE(runMainLoopUntil([&] {
    pump();
    return allocation("a").get_width() > 88 &&
           allocation("a").get_width() == allocation("a").get_height();
  }));
  // The distance from the right edge of one cell to the left edge of the next. The same 12 pixels
  // are expected between the rows of the grid further down.
  EXPECT_EQ(allocation("b").get_x() - allocation("a").get_x() - allocation("a").get_width(), 12);
  EXPECT_EQ(allocation("b").get_y(), allocation("a").get_y());
  // The fourth cell starts a new row right under the first, which shows that there are three
  // columns.
  EXPECT_EQ(allocation("d").get_x(), allocation("a").get_x());
  EXPECT_EQ(allocation("d").get_y() - allocation("a").get_y() - allocation("a").get_height(), 12);
  EXPECT_EQ(widget("favorite-cell-b")->get_accessible()->get_name(), "Station b");

  // In a narrow window the logos shrink so that the cells stay square.
  window_.resize(420, 700);
  ASSERT_TRUE(runMainLoopUntil([&] {
    pump();
    return allocation("a").get_width() < 140 &&
           allocation("a").get_width() == allocation("a").get_height();
  }));
  EXPECT_EQ(allocation("b").get_x() - allocation("a").get_x() - allocation("a").get_width(), 12);

  widget<Gtk::Button>("favorite-cell-c")->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->currentStation().has_value(); }));
  EXPECT_EQ(controller_->currentStation()->id(), "c");
  // Playing the third cell queues the whole list as shown, including the stations before it.
  EXPECT_EQ(idsOf(controller_->queue()), (Ids{"a", "b", "c", "d"}));
}

TEST_F(FavoritesPageTest, TheMoveSheetIgnoresTheCurrentGroupAndMovesToAnother) {
  signIn({"a", "b", "z@g2"}, {{"g1", "Jazz"}, {"g2", "News"}});
  auto sheetRows = [&] {
    Ids ids;
    for (auto* row :
         find<Gtk::ListBox>(*page().moveDialog(), "move-to-group-list")->get_children()) {
      ids.push_back(row->get_name());
    }
    return ids;
  };
  // A right-click on the row opens the sheet.
  sendPointer(GDK_BUTTON_PRESS, *widget("favorite-a"), 10, 10, 3);
  sendPointer(GDK_BUTTON_RELEASE, *widget("favorite-a"), 10, 10, 3);
  pump();
  ASSERT_NE(page().moveDialog(), nullptr);
  EXPECT_EQ(page().moveDialog()->get_title(), "Move to group");
  // The sheet lists the default group first, then the others in the account's order, and the group
  // the station is already in is not left out.
  EXPECT_EQ(sheetRows(), (Ids{"move-to-group-default", "move-to-group-g1", "move-to-group-g2"}));
  EXPECT_EQ(
      find<Gtk::Widget>(*page().moveDialog(), "move-to-group-g1")->get_accessible()->get_name(),
      "Jazz");

  find<Gtk::ListBoxRow>(*page().moveDialog(), "move-to-group-default")->activate();
  pump();
  EXPECT_EQ(page().moveDialog(), nullptr);
  EXPECT_EQ(documentOrder(), (Ids{"a", "b"}));
  // Choosing the current group must not only keep the order but also leave no change waiting to be
  // synchronised.
  EXPECT_FALSE(controller_->syncPending());

  // Opens the sheet through the page's own method, without a pointer event.
  page().moveFavorite(Station::fromJson(stationJson("a")));
  find<Gtk::ListBoxRow>(*page().moveDialog(), "move-to-group-g1")->activate();
  settle([&] { return documentOrder("g1") == Ids{"a"}; });
  EXPECT_EQ(documentOrder(), (Ids{"b"}));
  EXPECT_EQ(rowOrder(), (Ids{"b"}));
  // The page stays on the group it was showing and does not follow the station to its new one.
  EXPECT_EQ(home_->favoriteGroupId, "default");
}

TEST_F(FavoritesPageTest, SignedOutThePageIsEmptyAndChangesAskForSigningIn) {
  EXPECT_TRUE(visible("favorites-empty"));
  EXPECT_EQ(find<Gtk::Label>(page(), "favorites-empty")->get_text(),
            "Tap the heart beside a station to add a favorite");
  EXPECT_FALSE(visible("favorites-hint"));
  EXPECT_FALSE(visible("favorites-manage-group"));
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-group-select")->get_active_text(), "Default");
  EXPECT_EQ(widget("favorites-new-group")->get_tooltip_text(), "New group");

  widget<Gtk::Button>("favorites-view")->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return !snackText().empty(); }));
  EXPECT_EQ(snackText(), "Please sign in first");
  EXPECT_EQ(controller_->favoriteView(), "list");

  // Clears the message, so that the wait below sees a new one and is not satisfied by the last.
  home_->showSnackBar("");
  choose("favorites-sort", "name");
  ASSERT_TRUE(runMainLoopUntil([&] { return !snackText().empty(); }));
  EXPECT_EQ(snackText(), "Please sign in first");
  // The drop-down goes back to what is in force.
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-sort")->get_active_id(), "manual");

  // The play-time order is this device's own and needs no account.
  home_->showSnackBar("");
  choose("favorites-sort", "duration");
  // Waits for the controller, because the drop-down alone would show the new choice even if it
  // were refused later.
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->favoriteSort() == "duration"; }));
  pump();
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-sort")->get_active_text(), "Play time");
  EXPECT_EQ(snackText(), "");
}

TEST_F(FavoritesPageTest, ANewGroupIsSelectedAndADuplicateNameKeepsTheSelection) {
  signIn({"a"});
  widget<Gtk::Button>("favorites-new-group")->clicked();
  pump();
  FavoriteGroupNameDialog* dialog = page().nameDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->get_title(), "New favorite group");
  EXPECT_EQ(dialog->field().get_accessible()->get_name(), "Group name");
  EXPECT_TRUE(dialog->field().is_focus());
  EXPECT_EQ(dialog->counter().get_text(), "0/40");
  // The field cuts input at 40 characters, so 45 become 40 and the counter never passes its limit.
  dialog->field().set_text(std::string(45, 'x'));
  EXPECT_EQ(dialog->field().get_text(), std::string(40, 'x'));
  EXPECT_EQ(dialog->counter().get_text(), "40/40");
  // The counter includes the spaces, 2 + 4 + 2 = 8, but the group is saved as "Jazz" without them.
  dialog->field().set_text("  Jazz  ");
  EXPECT_EQ(dialog->counter().get_text(), "8/40");
  // Enter saves.
  dialog->field().activate();
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->favoriteGroups().size() == 1; }));
  pump();
  // The id is made when the group is created, so it is read back here to check the selection. The
  // default group is not part of this list.
  const std::string jazz = controller_->favoriteGroups()[0]["id"];
  EXPECT_EQ(controller_->favoriteGroups()[0]["name"], "Jazz");
  EXPECT_EQ(home_->favoriteGroupId, jazz);
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-group-select")->get_active_text(), "Jazz");
  EXPECT_TRUE(visible("favorites-manage-group"));
  // The new group has no favourites; "a" stays in the default one.
  EXPECT_TRUE(visible("favorites-empty"));

  // The same name in another case is refused by the controller; the selection stays.
  widget<Gtk::Button>("favorites-new-group")->clicked();
  pump();
  page().nameDialog()->field().set_text("JAZZ");
  find<Gtk::Button>(*page().nameDialog(), "favorite-group-name-save")->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return !snackText().empty(); }));
  EXPECT_EQ(snackText(), "Bad state: A group with this name already exists");
  EXPECT_EQ(controller_->favoriteGroups().size(), 1u);
  EXPECT_EQ(home_->favoriteGroupId, jazz);

  // Cancel creates nothing.
  widget<Gtk::Button>("favorites-new-group")->clicked();
  pump();
  page().nameDialog()->field().set_text("Rock");
  find<Gtk::Button>(*page().nameDialog(), "favorite-group-name-cancel")->clicked();
  pump();
  EXPECT_EQ(page().nameDialog(), nullptr);
  EXPECT_EQ(controller_->favoriteGroups().size(), 1u);
}

TEST_F(FavoritesPageTest, RenamingAndDeletingTheShownGroupFromItsMenu) {
  signIn({"a", "b@g1"}, {{"g1", "Jazz"}});
  choose("favorites-group-select", "g1");
  EXPECT_EQ(rowOrder(), (Ids{"b"}));
  // The items are activated directly below, so the menu never has to be opened. The same reference
  // serves for all three uses.
  Gtk::Menu& menu = page().manageMenu();

  find<Gtk::MenuItem>(menu, "favorites-rename-group")->activate();
  pump();
  ASSERT_NE(page().nameDialog(), nullptr);
  EXPECT_EQ(page().nameDialog()->get_title(), "Rename group");
  EXPECT_EQ(page().nameDialog()->field().get_text(), "Jazz");
  EXPECT_EQ(page().nameDialog()->counter().get_text(), "4/40");
  page().nameDialog()->field().set_text("Smooth jazz");
  // Answers the dialog by its response code, a third way to save besides Enter and the button.
  page().nameDialog()->response(Gtk::RESPONSE_OK);
  settle([&] { return controller_->favoriteGroups()[0]["name"] == "Smooth jazz"; });
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-group-select")->get_active_text(), "Smooth jazz");

  find<Gtk::MenuItem>(menu, "favorites-delete-group")->activate();
  pump();
  ASSERT_NE(page().deleteDialog(), nullptr);
  EXPECT_EQ(page().deleteDialog()->property_text().get_value(), "Delete group?");
  EXPECT_EQ(page().deleteDialog()->property_secondary_text().get_value(),
            "Favorites in this group will move to Default and will not be removed.");
  find<Gtk::Button>(*page().deleteDialog(), "favorite-group-delete-cancel")->clicked();
  pump();
  EXPECT_TRUE(controller_->favoriteGroupExists("g1"));

  find<Gtk::MenuItem>(menu, "favorites-delete-group")->activate();
  pump();
  find<Gtk::Button>(*page().deleteDialog(), "favorite-group-delete-confirm")->clicked();
  settle([&] { return !controller_->favoriteGroupExists("g1"); });
  EXPECT_EQ(home_->favoriteGroupId, "default");
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-group-select")->get_active_id(), "default");
  EXPECT_FALSE(visible("favorites-manage-group"));
  // "b" comes back into the default group after "a", the place it has in the document.
  EXPECT_EQ(rowOrder(), (Ids{"a", "b"}));
}

TEST_F(FavoritesPageTest, TheShownGroupDeletedOnAnotherDeviceFallsBackToDefault) {
  signIn({"a", "b@g1"}, {{"g1", "Jazz"}});
  choose("favorites-group-select", "g1");
  ASSERT_EQ(home_->favoriteGroupId, "g1");
  // Another device removed the group (its favourites went to the default group).
  account_.state["settings"]["favoriteGroups"] = ordered_json::array();
  // Index 1 is "b", because signIn() adds the favourites in the order given.
  account_.state["favorites"][1]["groupId"] = "default";
  // Marks the server's state as newer than the one fetched at sign-in, as a change from another
  // device would.
  ++account_.revision;
  run(controller_->refreshState());
  pump();
  EXPECT_EQ(home_->favoriteGroupId, "default");
  // Besides the selection, the entry itself must go: the drop-down is left with a single row.
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-group-select")->get_active_text(), "Default");
  EXPECT_EQ(widget<Gtk::ComboBoxText>("favorites-group-select")->get_model()->children().size(),
            1u);
  EXPECT_EQ(rowOrder(), (Ids{"a", "b"}));
}

TEST_F(FavoritesPageTest, TheRecentTabListsPlaysWithHeartsAndPlaysThemInThatOrder) {
  home_->selectTab(RadioHome::kRecentTab);
  pump();
  auto* recent = find<Gtk::Stack>(*home_, "recent-page");
  EXPECT_EQ(recent->get_visible_child_name(), "empty");
  EXPECT_EQ(find<Gtk::Label>(*recent, "recent-empty")->get_text(),
            "No recently played stations\nSign in to keep the latest 50 stations");

  // Set before signing in, so that the login brings the plays along. Only "r1" is made a
  // favourite, so that one heart is on and the other off.
  account_.state["recent"] = {{{"stationId", "r2"}, {"playedAt", 9}},
                              {{"stationId", "r1"}, {"playedAt", 5}}};
  signIn({"r1"});
  ASSERT_TRUE(runMainLoopUntil([&] { return find<Gtk::Widget>(*home_, "recent-r1") != nullptr; }));
  EXPECT_EQ(recent->get_visible_child_name(), "list");
  auto* heart = find<Gtk::Button>(*home_, "recent-r1-favorite");
  ASSERT_NE(heart, nullptr);
  EXPECT_TRUE(heart->get_style_context()->has_class("on"));
  EXPECT_FALSE(
      find<Gtk::Button>(*home_, "recent-r2-favorite")->get_style_context()->has_class("on"));

  auto rows = [&] {
    Ids ids;
    for (auto* row : find<Gtk::ListBox>(*recent, "recent-list")->get_children()) {
      // The list box wraps each item in a row of its own, so the name is on the child inside the
      // row.
      ids.push_back(dynamic_cast<Gtk::Bin*>(row)->get_child()->get_name());
    }
    return ids;
  };
  EXPECT_EQ(rows(), (Ids{"recent-r2", "recent-r1"}));

  // Another device played r1 since: the rows follow the synchronised list.
  account_.state["recent"] = {{{"stationId", "r1"}, {"playedAt", 12}},
                              {{"stationId", "r2"}, {"playedAt", 9}}};
  ++account_.revision;
  run(controller_->refreshState());
  pump();
  EXPECT_EQ(rows(), (Ids{"recent-r1", "recent-r2"}));

  // The second row is clicked on purpose: the queue must still begin with "r1", the first one
  // shown.
  find<Gtk::Button>(*home_, "recent-r2")->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->currentStation().has_value(); }));
  EXPECT_EQ(controller_->currentStation()->id(), "r2");
  EXPECT_EQ(idsOf(controller_->queue()), (Ids{"r1", "r2"}));
}

}  // namespace
}  // namespace tavirel
