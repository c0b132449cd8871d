// The home screen: app bar, banners, the page of the selected tab, the mini player and the
// navigation bar. It owns the state that its pages and dialogs share (browse filters, busy
// flag, back-to-top, facet options) and the action runner `act`.
#pragma once

#include <gtkmm.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/controller.h"
#include "app/platform/async/task.h"
#include "app/platform/network/url_opener.h"
#include "app/platform/stores/paths.h"
#include "app/recording/recordings_channel.h"
#include "app/screens/dialog_slot.h"

namespace tavirel {

class AccountEditPage;
class AlarmsPage;
class BrowsePage;
class ConflictDialog;
class FavoritesPage;
class HomeShortcuts;
class LoginDialog;
class MiniPlayer;
class ProfilePage;
class RecentPage;
class RecordingsPage;

class RadioHome : public Gtk::Overlay {
 public:
  static constexpr int kFavoritesTab = 0;
  static constexpr int kStationsTab = 1;
  static constexpr int kRecentTab = 2;
  static constexpr int kAlarmsTab = 3;
  static constexpr int kMeTab = 4;

  // Starts the controller's initialisation without waiting for it.
  explicit RadioHome(RadioController& controller);
  ~RadioHome() override;

  RadioController& controller() { return controller_; }

  // The five tab labels in navigation-bar order, in the language in force.
  static std::vector<std::string> titles();

  int tabIndex() const { return tabIndex_; }
  void selectTab(int index);
  // Re-reads what the screen shows; runs on every main notification of the controller.
  void refresh();

  // Runs a controller operation. A failure is shown as a transient snack bar carrying the
  // error's text (while the screen exists) and goes no further: the task never fails.
  //   async::spawn(home.act(controller.play(station, queue)));
  async::Task<void> act(async::Task<void> operation);
  // The transient message at the bottom of the window.
  void showSnackBar(const std::string& text);

  // Opens the player sheet over the home screen.
  void showPlayer();
  // The window the screen is in (parent of dialogs), or null before it is shown.
  Gtk::Window* window();

  // Opens the sign-in dialog (or brings the open one forward).
  void loginDialog();
  // Asks which version of the personal settings to keep after a sync conflict.
  void conflictDialog();
  // The dialogs while they are open, else null.
  LoginDialog* loginDialogWindow() { return loginDialog_.get(); }
  ConflictDialog* conflictDialogWindow() { return conflictDialog_.get(); }

  // What opens web pages in the browser: the desktop's, unless `setUrlOpener` replaced it
  // (null gives the desktop's back; the replacement must outlive its use).
  UrlOpener& urlOpener() { return urlOpenerOverride_ ? *urlOpenerOverride_ : urlOpener_; }
  void setUrlOpener(UrlOpener* opener) { urlOpenerOverride_ = opener; }

  // The Alarms and Me tabs; built on first use, like every tab's page.
  AlarmsPage& alarmsPage();
  ProfilePage& profilePage();
  // The Stations tab.
  BrowsePage& browsePage();
  // The window's keyboard shortcuts.
  HomeShortcuts& shortcuts() { return *shortcuts_; }

  // Switches to the Me tab, then pushes the recordings page over the home content (or
  // refreshes it when it is already there). Its back button pops it.
  void openRecordingHistory();
  void closeRecordingHistory();
  // The pushed recordings page, or null.
  RecordingsPage* recordingsPage() { return recordingsPage_.get(); }

  // Switches to the Me tab and pushes the account page over the home content (signed in
  // only). It is popped by its back button, once its change went through, or on signing out.
  void openAccountPage();
  void closeAccountPage();
  // The pushed account page, or null.
  AccountEditPage* accountPage() { return accountPage_.get(); }
  // The channel through which the recordings page hands files to the desktop's player.
  RecordingsChannel& recordingsChannel() { return recordingsChannel_; }

  // State shared by the pages and dialogs.
  std::map<std::string, std::string> browseFilters;  // empty: local stations
  bool browseBusy = false;
  bool showBackToTop = false;
  std::string favoriteGroupId = "default";

 private:
  struct Tab {
    Gtk::Button* button = nullptr;
    Gtk::Label* label = nullptr;
  };

  void buildAppBar();
  void buildBanners();
  void buildNavigationBar();
  void refreshAppBar();
  void refreshBanners();
  void refreshMiniPlayer();
  // The page of tab `index`, built and added to the pages on first use: a start builds only
  // the tab it shows.
  Gtk::Widget& page(int index);
  // Takes a pushed page off the routes; it is deleted once the loop is idle.
  void popPage(std::unique_ptr<Gtk::Widget> page);
  async::Task<void> initialize();

  RadioController& controller_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int tabIndex_ = kFavoritesTab;

  // The home content and, pushed over it, the recordings page.
  Gtk::Stack routes_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  // App bar.
  Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label title_;
  Gtk::Button localButton_;
  Gtk::Button searchButton_;
  Gtk::Button syncButton_;
  Gtk::ProgressBar progress_;
  sigc::connection pulse_;
  sigc::connection windowActive_;
  // Banners.
  Gtk::Box messageBanner_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label messageText_;
  Gtk::Button messageClose_;
  Gtk::Button messageRetry_;
  Gtk::Box conflictBanner_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label conflictText_;
  Gtk::Button conflictChoose_;
  Gtk::Label pendingNote_;
  // Pages.
  Gtk::Stack pages_;
  FavoritesPage* favoritesPage_ = nullptr;
  BrowsePage* browsePage_ = nullptr;
  RecentPage* recentPage_ = nullptr;
  AlarmsPage* alarmsPage_ = nullptr;
  ProfilePage* profilePage_ = nullptr;
  GioUrlOpener urlOpener_;
  UrlOpener* urlOpenerOverride_ = nullptr;
  RecordingsChannel recordingsChannel_{urlOpener_};
  // Declared after what it uses, so it goes first.
  std::unique_ptr<RecordingsPage> recordingsPage_;
  std::unique_ptr<AccountEditPage> accountPage_;
  // Popped pages wait here for the loop to be idle: they may be running their own handlers.
  std::vector<std::unique_ptr<Gtk::Widget>> poppedPages_;
  sigc::connection dropPoppedPages_;
  DialogSlot<LoginDialog> loginDialog_;
  DialogSlot<ConflictDialog> conflictDialog_;
  // Bottom.
  MiniPlayer* miniPlayer_ = nullptr;
  Gtk::Box navigationBar_{Gtk::ORIENTATION_HORIZONTAL};
  std::array<Tab, 5> tabs_;
  // Snack bar.
  Gtk::Revealer snackRevealer_;
  Gtk::Label snackText_;
  sigc::connection snackTimeout_;

  Subscription controllerChanges_;
  Subscription playbackChanges_;
  // Last: it reaches every part above.
  std::unique_ptr<HomeShortcuts> shortcuts_;
};

}  // namespace tavirel
