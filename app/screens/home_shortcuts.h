// The keyboard shortcuts of the home screen's window and the window that lists them.
//
// The keys are seen by the window before its focused control, so they work wherever the focus
// is; only Space goes on to a text field that has the focus (to type a space). Dialogs and the
// player sheet are windows of their own and close themselves on Escape.
#pragma once

#include <gtkmm.h>

#include <vector>

#include "app/screens/dialog_slot.h"

namespace tavirel {

class RadioHome;

enum class HomeAction { playPause, record, search, refresh, tab, back, showShortcuts, quit };

struct HomeShortcut {
  const char* accelerator;  // as gtk_accelerator_parse reads it
  HomeAction action;
  int tab;    // for HomeAction::tab
  int group;  // index into homeShortcutGroups()
  const char* zh;
  const char* en;
};

struct HomeShortcutGroup {
  const char* zh;
  const char* en;
};

// Every shortcut, in the order the shortcuts window lists them.
const std::vector<HomeShortcut>& homeShortcuts();
const std::vector<HomeShortcutGroup>& homeShortcutGroups();

class HomeShortcuts {
 public:
  explicit HomeShortcuts(RadioHome& home);
  ~HomeShortcuts();
  HomeShortcuts(const HomeShortcuts&) = delete;
  HomeShortcuts& operator=(const HomeShortcuts&) = delete;

  // Runs the shortcut a key press of the window stands for; false when it stands for none.
  bool handle(const GdkEventKey& event);
  // The same for a key press of the player sheet, where only the playback shortcuts and
  // Ctrl+Q apply.
  bool handleInPlayer(const GdkEventKey& event);
  // Opens the shortcuts window over the home screen's window (or brings it forward).
  void showShortcutsWindow();
  // The shortcuts window while it is open, else null.
  Gtk::ShortcutsWindow* shortcutsWindow() { return window_.get(); }

 private:
  // The shortcut a key press stands for, or null.
  const HomeShortcut* match(const GdkEventKey& event) const;
  void run(const HomeShortcut& shortcut);
  void refreshCurrentTab();
  void onHierarchyChanged();

  RadioHome& home_;
  sigc::connection windowKeys_;
  sigc::connection hierarchy_;
  DialogSlot<Gtk::ShortcutsWindow> window_;
};

}  // namespace tavirel
