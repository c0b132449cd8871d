// The home screen from the keyboard, on real widgets: the window's shortcuts, the window that
// lists them, and every button named for screen readers and reachable with Tab.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <set>
#include <string>
#include <vector>

#include "app/screens/browse_page.h"
#include "app/screens/home_shortcuts.h"
#include "app/screens/mini_player.h"
#include "app/screens/player_sheet.h"
#include "app/screens/radio_home.h"
#include "tests/support/home_screen_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/widget_lookup.h"

namespace tavirel {
namespace {

using testing::runMainLoopUntil;

class HomeKeyboardTest : public testing::HomeScreenTest {
 protected:
  // A key press as the X server delivers it to `window`.
  void press(Gtk::Window& window, guint keyval, guint state = 0) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.send_event = TRUE;
    // Key bindings (a window's Escape) look the key up by its hardware code.
    GdkKeymapKey* codes = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &codes, &count) &&
        count > 0) {
      event->key.hardware_keycode = codes[0].keycode;
      event->key.group = codes[0].group;
    }
    g_free(codes);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                    gdk_window_get_display(event->key.window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
    pump();
  }
  void press(guint keyval, guint state = 0) { press(window_, keyval, state); }

  void playStation() {
    async::spawn(controller_->play(Station::fromJson(testing::stationJson("a")), {}));
    ASSERT_TRUE(runMainLoopUntil([&] { return controller_->playing(); }));
  }

  std::string snackText() {
    auto* snack = testing::find<Gtk::Box>(*home_, "snack-bar");
    return dynamic_cast<Gtk::Label*>(snack->get_children().front())->get_text();
  }
};

template <typename W>
void collect(Gtk::Widget& root, std::vector<W*>& out) {
  if (auto* widget = dynamic_cast<W*>(&root)) out.push_back(widget);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    // Internal children too (a menu button's arrow, a dialog's action area).
    std::vector<Gtk::Widget*> children;
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer list) {
          static_cast<std::vector<Gtk::Widget*>*>(list)->push_back(Glib::wrap(child));
        },
        &children);
    for (Gtk::Widget* child : children) collect(*child, out);
  }
}

TEST_F(HomeKeyboardTest, CtrlDigitsSwitchTabsAndLeaveAPushedPage) {
  for (int tab : {4, 0, 2, 3, 1}) {
    press(GDK_KEY_1 + tab, GDK_CONTROL_MASK);
    EXPECT_EQ(home_->tabIndex(), tab) << "Ctrl+" << tab + 1;
  }
  // A digit without Ctrl is not a shortcut.
  press(GDK_KEY_3);
  EXPECT_EQ(home_->tabIndex(), RadioHome::kStationsTab);

  home_->openRecordingHistory();
  ASSERT_NE(home_->recordingsPage(), nullptr);
  press(GDK_KEY_Escape);
  EXPECT_EQ(home_->recordingsPage(), nullptr);
  home_->openRecordingHistory();
  press(GDK_KEY_1, GDK_CONTROL_MASK);
  EXPECT_EQ(home_->recordingsPage(), nullptr);
  EXPECT_EQ(home_->tabIndex(), RadioHome::kFavoritesTab);
}

TEST_F(HomeKeyboardTest, CtrlFOpensTheSearchDialogOnTheStationsTab) {
  ASSERT_EQ(home_->tabIndex(), RadioHome::kFavoritesTab);
  // Caps Lock gives the upper-case key; it is the same shortcut.
  press(GDK_KEY_F, GDK_CONTROL_MASK | GDK_LOCK_MASK);
  EXPECT_EQ(home_->tabIndex(), RadioHome::kStationsTab);
  EXPECT_NE(home_->browsePage().searchDialog(), nullptr);
}

TEST_F(HomeKeyboardTest, SpacePlaysAndPausesUnlessTheFocusTypesOrFlipsWithIt) {
  playStation();
  press(GDK_KEY_space);
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->playing(); }));
  press(GDK_KEY_space);
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->playing(); }));

  // A focused button does not take Space from the player either.
  testing::find<Gtk::Button>(*home_, "tab-recent")->grab_focus();
  press(GDK_KEY_space);
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->playing(); }));
  EXPECT_EQ(home_->tabIndex(), RadioHome::kFavoritesTab);

  // A text field, a switch and a check box keep Space for themselves.
  Gtk::Entry entry;
  Gtk::Switch flip;
  Gtk::CheckButton check;
  for (Gtk::Widget* keeper : {static_cast<Gtk::Widget*>(&entry), static_cast<Gtk::Widget*>(&flip),
                              static_cast<Gtk::Widget*>(&check)}) {
    home_->add_overlay(*keeper);
    keeper->show();
    keeper->grab_focus();
    press(GDK_KEY_space);
    pump();
    EXPECT_FALSE(controller_->playing()) << G_OBJECT_TYPE_NAME(keeper->gobj());
    static_cast<Gtk::Container*>(home_)->remove(*keeper);
  }
}

TEST_F(HomeKeyboardTest, CtrlRWithoutAStationAsksToPlayOneFirst) {
  press(GDK_KEY_r, GDK_CONTROL_MASK);
  ASSERT_TRUE(runMainLoopUntil([&] { return snackText() == "Bad state: Play a station first."; }))
      << snackText();
}

TEST_F(HomeKeyboardTest, CtrlQClosesTheWindowAsItsCloseButtonDoes) {
  bool deleteEvent = false;
  window_.signal_delete_event().connect([&](GdkEventAny*) {
    deleteEvent = true;
    return false;
  });
  press(GDK_KEY_q, GDK_CONTROL_MASK);
  EXPECT_TRUE(deleteEvent);
  EXPECT_FALSE(window_.get_visible());
}

// The sheet's modal grab makes GTK drop a close request of the window under it; the request
// closes the sheet and then the window, whether it comes from the window manager's close
// button or from Ctrl+Q pressed in the sheet.
TEST_F(HomeKeyboardTest, AClosingRequestWithThePlayerSheetOpenClosesSheetAndWindow) {
  for (const bool fromWindowManager : {true, false}) {
    SCOPED_TRACE(fromWindowManager ? "window manager" : "Ctrl+Q in the sheet");
    window_.show();
    playStation();
    showPlayerSheet(*home_);
    PlayerSheet* sheet = PlayerSheet::openOver(*home_);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return sheet->get_mapped(); }));
    bool deleteEvent = false;
    sigc::connection watch = window_.signal_delete_event().connect([&](GdkEventAny*) {
      deleteEvent = true;
      return true;  // kept open for the next round
    });
    if (fromWindowManager) {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      event->any.window = GDK_WINDOW(g_object_ref(window_.get_window()->gobj()));
      event->any.send_event = TRUE;
      gdk_event_put(event);
      gdk_event_free(event);
    } else {
      press(*sheet, GDK_KEY_q, GDK_CONTROL_MASK);
    }
    EXPECT_TRUE(runMainLoopUntil([&] { return deleteEvent; }));
    EXPECT_EQ(PlayerSheet::openOver(*home_), nullptr);
    watch.disconnect();
  }
}

TEST_F(HomeKeyboardTest, TheShortcutsWindowListsEveryShortcutAndClosesOnEscape) {
  // Ctrl+? is typed as Ctrl+Shift+/.
  press(GDK_KEY_question, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  Gtk::ShortcutsWindow* shortcuts = home_->shortcuts().shortcutsWindow();
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_TRUE(shortcuts->get_visible());
  EXPECT_EQ(shortcuts->get_title(), "Keyboard Shortcuts");
  EXPECT_EQ(shortcuts->get_transient_for(), &window_);

  std::vector<Gtk::ShortcutsShortcut*> listed;
  collect(*shortcuts, listed);
  std::set<std::string> accelerators;
  for (Gtk::ShortcutsShortcut* shortcut : listed) {
    EXPECT_FALSE(shortcut->property_title().get_value().empty());
    accelerators.insert(shortcut->property_accelerator().get_value());
  }
  const std::set<std::string> expected = {
      "space",      "<Control>r", "<Control>1", "<Control>2",        "<Control>3", "<Control>4",
      "<Control>5", "<Control>f", "F5",         "<Control>question", "<Control>q", "Escape"};
  EXPECT_EQ(accelerators, expected);

  press(*shortcuts, GDK_KEY_Escape);
  EXPECT_TRUE(runMainLoopUntil([&] { return home_->shortcuts().shortcutsWindow() == nullptr; }));
}

TEST_F(HomeKeyboardTest, EveryButtonIsNamedForScreenReadersAndReachableWithTab) {
  playStation();
  showPlayerSheet(*home_);
  PlayerSheet* sheet = PlayerSheet::openOver(*home_);
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->get_title().empty());

  std::vector<Gtk::Button*> buttons;
  collect(*home_, buttons);
  collect(*sheet, buttons);
  ASSERT_GT(buttons.size(), 20u);
  for (Gtk::Button* button : buttons) {
    // A drop-down's button is read out by the drop-down's name.
    Gtk::Widget* named = button;
    for (Gtk::Widget* up = button->get_parent(); up; up = up->get_parent()) {
      if (dynamic_cast<Gtk::ComboBox*>(up)) named = up;
    }
    EXPECT_FALSE(named->get_accessible()->get_name().empty())
        << "unnamed button " << named->get_name();
    EXPECT_TRUE(button->get_can_focus()) << button->get_name() << " cannot take the focus";
  }
  sheet->close();
}

}  // namespace
}  // namespace tavirel
