// The Me tab: the notice about the saved login, the account card and the settings (language,
// recordings, the alarm volume ramp, stream proxy, sync, support address, version and the
// update check).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/platform/async/task.h"
#include "app/screens/alarm_fade_dialog.h"
#include "app/screens/dialog_slot.h"

namespace tavirel {

class ProxyDialog;
class RadioHome;
class UpdateCheck;

// What the sync row says about the personal state.
struct SyncStatus {
  std::string text;
  const char* icon;
  bool error;  // drawn in the theme's error colour
};
// A conflict outweighs changes still waiting; neither means synced.
SyncStatus syncStatus(bool conflict, bool pending);

class ProfilePage : public Gtk::ScrolledWindow {
 public:
  // The trailing column of the settings: a third of the window's width within these bounds.
  static constexpr int kTrailingMinWidth = 96;
  static constexpr int kTrailingMaxWidth = 136;

  explicit ProfilePage(RadioHome& home);
  ~ProfilePage() override;

  // Re-reads the controller's state and every text in the language in force.
  void refresh();

  // Switches the stream proxy; switching it on without an address asks for one first.
  void setProxyEnabled(bool value);
  // Edits the proxy address; with `enableAfterSave`, saving also switches the proxy on.
  void proxyDialog(bool enableAfterSave = false);
  // Asks the cloud for a newer release and offers it.
  void checkUpdate();
  // Switches the alarms' volume ramp on or off.
  void setAlarmFadeEnabled(bool enabled);
  // Sets the ramp's volumes and interval.
  void alarmFadeDialog();

  // The dialogs of the newest request, or null before one was opened.
  ProxyDialog* proxyDialogWindow() { return proxyDialog_.get(); }
  AlarmFadeDialog* alarmFadeDialogWindow() { return alarmFadeDialog_.get(); }
  Gtk::Dialog* updateDialog();

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  class TrailingColumn;
  struct SettingRow {
    Gtk::ListBoxRow* row = nullptr;
    Gtk::Label* title = nullptr;
    Gtk::Label* subtitle = nullptr;
    Gtk::Box* trailing = nullptr;
    std::function<void()> tap;  // empty: the row cannot be activated
  };

  void buildNotice();
  void buildAccount();
  void buildSettings();
  // A settings row named `key`; `control` (managed, may be null) sits in the trailing column,
  // at its end or, with `fill`, across it.
  SettingRow& addRow(const std::string& key, Gtk::Widget* control, std::function<void()> tap,
                     bool fill = false);
  void refreshAccount();
  void refreshSettings();
  void setTrailingWidth(int width);
  void fitSupportEmail();
  // Runs an operation through home.act, then shows the settings in force, whether or not it
  // succeeded (a refused switch must not stay on).
  void run(async::Task<void> operation);
  async::Task<void> runThenRefresh(async::Task<void> operation);
  bool shown();

  RadioHome& home_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Set while refresh writes into controls, whose change handlers must then stay quiet.
  bool updating_ = false;

  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  // Credential notice.
  Gtk::Box notice_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label noticeText_;
  // Account card.
  Gtk::Box account_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Button avatarEdit_;
  Gtk::Image avatar_;
  Gtk::Label accountTitle_;
  Gtk::Label accountSubtitle_;
  Gtk::Button accountAction_;
  // Settings.
  Gtk::ListBox settings_;
  std::map<std::string, SettingRow> rows_;
  Gtk::ComboBoxText language_;
  Gtk::Switch alarmFadeSwitch_;
  Gtk::Switch proxySwitch_;
  Gtk::Box syncTrailing_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label revision_;
  Gtk::Image syncIcon_;
  Glib::RefPtr<Gtk::CssProvider> errorColour_;
  Gtk::Label supportEmail_;
  Gtk::Label version_;
  // Read by every row's trailing column.
  int trailingWidth_ = kTrailingMaxWidth;
  int wantedTrailingWidth_ = kTrailingMaxWidth;
  sigc::connection resizeTrailing_;

  std::unique_ptr<ProxyDialog> proxyDialog_;
  std::unique_ptr<UpdateCheck> updateCheck_;
  DialogSlot<AlarmFadeDialog> alarmFadeDialog_;
};

}  // namespace tavirel
