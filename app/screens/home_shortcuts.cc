/*
 * Holds one table of keyboard shortcuts and turns key presses into actions on the home screen.
 * match() looks a key up in that table and the shortcuts window lists it, so both follow from the
 * same entries. A key press of the enclosing window arrives in handle(), one of the player sheet
 * in handleInPlayer(); either ends in run(), which works on the tabs, open pages and controller of
 * home_. onHierarchyChanged() moves the key handler along when the home screen changes windows.
 */
#include "app/screens/home_shortcuts.h"

#include "app/l10n/l10n.h"
#include "app/screens/browse_page.h"
#include "app/screens/player_sheet.h"
#include "app/screens/radio_home.h"
#include "app/screens/recordings_page.h"

namespace tavirel {

namespace {
// The values index homeShortcutGroups(), so the two must keep the same order: kNavigation is 1 and
// picks the second title there.
enum Group { kPlayback, kNavigation, kApplication };

// Modifiers a shortcut is told apart by. Shift is left out: it is part of typing "?", and a
// shortcut pressed with Caps Lock or Shift by mistake still works.
constexpr guint kShortcutModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;

// Space belongs to the focused control when it types into it or flips it (a switch, a check
// box or a radio button); on any other control it plays and pauses.
bool focusKeepsSpace(Gtk::Window& window) {
  GtkWidget* focus = gtk_window_get_focus(window.gobj());
  // With nothing focused the answer is false and Space plays. Radio buttons pass the last test
  // because their class derives from the check button's.
  return focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus) || GTK_IS_SWITCH(focus) ||
                   GTK_IS_CHECK_BUTTON(focus));
}
}  // namespace

const std::vector<HomeShortcutGroup>& homeShortcutGroups() {
  static const std::vector<HomeShortcutGroup> groups = {
      {"播放", "Playback"}, {"浏览", "Navigation"}, {"应用", "Application"}};
  return groups;
}

const std::vector<HomeShortcut>& homeShortcuts() {
  // Built on the first call and constant from then on, so the pointer match() returns into it
  // stays valid.
  static const std::vector<HomeShortcut> shortcuts = {
      {"space", HomeAction::playPause, 0, kPlayback, "播放 / 暂停", "Play / Pause"},
      {"<Control>r", HomeAction::record, 0, kPlayback, "开始 / 停止录音", "Start / stop recording"},
      {"<Control>1", HomeAction::tab, RadioHome::kFavoritesTab, kNavigation, "收藏", "Favorites"},
      {"<Control>2", HomeAction::tab, RadioHome::kStationsTab, kNavigation, "电台", "Stations"},
      {"<Control>3", HomeAction::tab, RadioHome::kRecentTab, kNavigation, "最近", "Recent"},
      {"<Control>4", HomeAction::tab, RadioHome::kAlarmsTab, kNavigation, "闹钟", "Alarms"},
      {"<Control>5", HomeAction::tab, RadioHome::kMeTab, kNavigation, "我的", "Me"},
      {"<Control>f", HomeAction::search, 0, kNavigation, "搜索电台", "Search stations"},
      {"F5", HomeAction::refresh, 0, kNavigation, "刷新当前页面（“我的”页面：同步）",
       "Refresh the current tab (Me: sync)"},
      {"Escape", HomeAction::back, 0, kNavigation, "关闭播放器、对话框或返回上一页",
       "Close the player, a dialog or the open page"},
      {"<Control>question", HomeAction::showShortcuts, 0, kApplication, "键盘快捷键",
       "Keyboard shortcuts"},
      {"<Control>q", HomeAction::quit, 0, kApplication, "退出（先保存录音）",
       "Quit (a recording is saved first)"},
  };
  return shortcuts;
}

HomeShortcuts::HomeShortcuts(RadioHome& home) : home_(home) {
  hierarchy_ =
      home_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { onHierarchyChanged(); });
  onHierarchyChanged();
}

HomeShortcuts::~HomeShortcuts() {
  // Both handlers capture this, and the window may outlive this object, so they are disconnected
  // first.
  hierarchy_.disconnect();
  windowKeys_.disconnect();
  window_.reset();
}

void HomeShortcuts::onHierarchyChanged() {
  // The old window lets go first, or its key presses would still run shortcuts here.
  windowKeys_.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(home_.get_toplevel());
  if (!window || !window->get_is_toplevel()) return;
  // Before the window's own handler, which would hand the key to the focused control.
  windowKeys_ = window->signal_key_press_event().connect(
      [this](GdkEventKey* event) { return handle(*event); }, false);
}

const HomeShortcut* HomeShortcuts::match(const GdkEventKey& event) const {
  // Ctrl+Shift+R arrives as R with Control and Shift, becomes r with Control and finds
  // "<Control>r". Ctrl+Alt+R keeps Alt under the mask, and as the modifiers must be equal it finds
  // nothing.
  const guint keyval = gdk_keyval_to_lower(event.keyval);
  const guint modifiers = event.state & kShortcutModifiers;
  for (const HomeShortcut& shortcut : homeShortcuts()) {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(shortcut.accelerator, &key, &mods);
    if (key == keyval && (mods & kShortcutModifiers) == modifiers) return &shortcut;
  }
  return nullptr;
}

bool HomeShortcuts::handle(const GdkEventKey& event) {
  const HomeShortcut* shortcut = match(event);
  if (!shortcut) return false;
  if (shortcut->action == HomeAction::playPause) {
    Gtk::Window* window = home_.window();
    if (window && focusKeepsSpace(*window)) return false;
  }
  run(*shortcut);
  // The key stops here even when the action had nothing to do, as Escape with no page open; false
  // would pass it on.
  return true;
}

bool HomeShortcuts::handleInPlayer(const GdkEventKey& event) {
  const HomeShortcut* shortcut = match(event);
  // Other shortcuts are reported as unhandled, so Ctrl+1 in the sheet does not switch the tab of
  // the home screen behind it.
  if (!shortcut ||
      (shortcut->action != HomeAction::playPause && shortcut->action != HomeAction::record &&
       shortcut->action != HomeAction::quit)) {
    return false;
  }
  run(*shortcut);
  return true;
}

void HomeShortcuts::run(const HomeShortcut& shortcut) {
  auto& controller = home_.controller();
  switch (shortcut.action) {
    case HomeAction::playPause:
      async::spawn(home_.act(controller.togglePlayback()));
      break;
    case HomeAction::record:
      async::spawn(home_.act(controller.toggleRecording()));
      break;
    case HomeAction::search:
      // Open pages are closed before the tab is chosen, so that neither stays in front of the
      // stations.
      home_.closeAccountPage();
      home_.closeRecordingHistory();
      home_.selectTab(RadioHome::kStationsTab);
      home_.browsePage().openSearchDialog();
      break;
    case HomeAction::refresh:
      refreshCurrentTab();
      break;
    case HomeAction::tab:
      home_.closeAccountPage();
      home_.closeRecordingHistory();
      home_.selectTab(shortcut.tab);
      break;
    case HomeAction::back:
      // The page pushed last goes first, as its back button would.
      if (home_.accountPage()) {
        home_.closeAccountPage();
      } else {
        // One press closes one page: with both open, it takes a second Escape to get here.
        home_.closeRecordingHistory();
      }
      break;
    case HomeAction::showShortcuts:
      showShortcutsWindow();
      break;
    case HomeAction::quit:
      // The same way as closing the window: a running recording is saved before the end.
      if (Gtk::Window* window = home_.window()) requestWindowClose(window->gobj());
      break;
  }
}

void HomeShortcuts::refreshCurrentTab() {
  auto& controller = home_.controller();
  // An open page comes before the tab: F5 does nothing on the account page and refreshes the
  // recordings page when that is open.
  if (home_.accountPage()) return;
  if (RecordingsPage* recordings = home_.recordingsPage()) {
    recordings->refresh();
    return;
  }
  // The Me tab syncs only with an account and no sync running; otherwise it gets the same plain
  // refresh as the remaining tabs.
  if (home_.tabIndex() == RadioHome::kStationsTab) {
    home_.browsePage().refreshBrowse();
  } else if (home_.tabIndex() == RadioHome::kMeTab && controller.account() &&
             !controller.syncing()) {
    async::spawn(home_.act(controller.refreshState()));
  } else {
    home_.refresh();
  }
}

void HomeShortcuts::showShortcutsWindow() {
  if (Gtk::ShortcutsWindow* open = window_.get()) {
    open->present();
    return;
  }
  auto window = std::make_unique<Gtk::ShortcutsWindow>();
  window->set_name("shortcuts-window");
  window->set_title(tr("键盘快捷键", "Keyboard Shortcuts"));
  window->set_modal(true);
  window->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
  if (Gtk::Window* parent = home_.window()) window->set_transient_for(*parent);

  auto* section = Gtk::manage(new Gtk::ShortcutsSection());
  section->property_section_name() = "shortcuts";
  section->property_max_height() = 12;
  // Raw pointers are enough: each group is managed and belongs to the section it was added to.
  std::vector<Gtk::ShortcutsGroup*> groups;
  for (const HomeShortcutGroup& spec : homeShortcutGroups()) {
    auto* group = Gtk::manage(new Gtk::ShortcutsGroup());
    group->property_title() = tr(spec.zh, spec.en);
    section->add(*group);
    groups.push_back(group);
  }
  for (const HomeShortcut& spec : homeShortcuts()) {
    auto* shortcut = Gtk::manage(new Gtk::ShortcutsShortcut());
    shortcut->property_accelerator() = spec.accelerator;
    shortcut->property_title() = tr(spec.zh, spec.en);
    // The index is not checked, so a shortcut's group must exist in homeShortcutGroups().
    groups[spec.group]->add(*shortcut);
  }
  window->add(*section);
  section->show_all();
  window_.hold(std::move(window)).present();
}

}  // namespace tavirel
