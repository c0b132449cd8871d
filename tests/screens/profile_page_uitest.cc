// The Me tab with real widgets: the stream proxy switch and its dialog, the account card and
// sync row while signed out, the update check against the test cloud, the trailing column and
// the language switch of the whole window.
#include "app/screens/profile_page.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/screens/login_dialog.h"
#include "app/screens/proxy_dialog.h"
#include "app/screens/radio_app.h"
#include "app/screens/radio_home.h"
#include "tests/support/home_screen_fixture.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/recording_url_opener.h"
#include "tests/support/widget_lookup.h"

namespace tavirel {
namespace {

using nlohmann::ordered_json;
using testing::CloudAnswer;
using testing::find;
using testing::runMainLoopUntil;

class ProfilePageTest : public testing::HomeScreenTest {
 protected:
  ProfilePageTest() {
    home_->selectTab(RadioHome::kMeTab);
    pump();
  }
  ~ProfilePageTest() override {
    if (auto* dialog = page().proxyDialogWindow()) dialog->hide();
    if (auto* dialog = page().updateDialog()) dialog->hide();
    home_->setUrlOpener(nullptr);
  }

  ProfilePage& page() { return home_->profilePage(); }
  Gtk::Switch& proxySwitch() { return *find<Gtk::Switch>(page(), "proxy-switch"); }
  std::string text(const std::string& name) { return find<Gtk::Label>(page(), name)->get_text(); }

  void tap(const std::string& row) {
    find<Gtk::ListBoxRow>(page(), row)->activate();
    pump();
  }

  // The proxy dialog while it is open, else null.
  ProxyDialog* proxyDialog() {
    ProxyDialog* dialog = page().proxyDialogWindow();
    return dialog && dialog->get_visible() ? dialog : nullptr;
  }
  void answerProxyDialog(const std::string& address, const char* button) {
    ASSERT_TRUE(proxyDialog());
    proxyDialog()->field().set_text(address);
    find<Gtk::Button>(*proxyDialog(), button)->clicked();
    pump();
  }

  std::string snackText() {
    auto* snack = find<Gtk::Box>(*home_, "snack-bar");
    return dynamic_cast<Gtk::Label*>(snack->get_children().front())->get_text();
  }
  // Waits for the snack bar to show a text after clearing it.
  bool waitForSnack() {
    return runMainLoopUntil([&] { return !snackText().empty(); });
  }
};

TEST_F(ProfilePageTest, SwitchingTheProxyOnWithoutAnAddressAsksForOneAndSavingTurnsItOn) {
  EXPECT_EQ(text("profile-proxy-subtitle"), "Disabled");
  EXPECT_EQ(text("profile-proxy-config-subtitle"),
            "HTTP / SOCKS4 / SOCKS5, e.g. socks5://127.0.0.1:7890");
  EXPECT_EQ(proxySwitch().get_accessible()->get_name(), "Use proxy server for playback");

  proxySwitch().set_active(true);
  pump();
  ProxyDialog* dialog = proxyDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->get_title(), "Proxy server configuration");
  EXPECT_EQ(dialog->field().get_text(), "");
  EXPECT_EQ(dialog->field().get_placeholder_text(), "socks5://127.0.0.1:7890");
  EXPECT_EQ(dialog->field().get_accessible()->get_name(), "HTTP / SOCKS4 / SOCKS5 proxy URL");
  EXPECT_FALSE(dialog->error().get_visible());

  answerProxyDialog("  socks5://127.0.0.1:7890 ", "proxy-dialog-save");
  EXPECT_FALSE(proxyDialog());
  EXPECT_TRUE(controller_->proxyEnabled());
  EXPECT_EQ(controller_->proxyUrl(), "socks5://127.0.0.1:7890");
  EXPECT_TRUE(proxySwitch().get_active());
  EXPECT_EQ(text("profile-proxy-subtitle"), "socks5://127.0.0.1:7890");
  EXPECT_EQ(text("profile-proxy-config-subtitle"), "socks5://127.0.0.1:7890");

  // With an address, the row turns the proxy off and on again without asking.
  tap("profile-proxy");
  EXPECT_FALSE(proxyDialog());
  EXPECT_FALSE(controller_->proxyEnabled());
  EXPECT_FALSE(proxySwitch().get_active());
  EXPECT_EQ(text("profile-proxy-subtitle"), "Disabled");
  proxySwitch().set_active(true);
  pump();
  EXPECT_FALSE(proxyDialog());
  EXPECT_TRUE(controller_->proxyEnabled());
}

TEST_F(ProfilePageTest, ClosingTheDialogWithoutSavingLeavesTheProxyOff) {
  const std::vector<std::pair<std::string, std::function<void()>>> ways = {
      {"switch, Cancel",
       [&] {
         proxySwitch().set_active(true);
         pump();
         ASSERT_TRUE(proxyDialog());
         find<Gtk::Button>(*proxyDialog(), "proxy-dialog-cancel")->clicked();
       }},
      {"row, window closed",
       [&] {
         tap("profile-proxy");
         ASSERT_TRUE(proxyDialog());
         proxyDialog()->field().set_text("socks5://127.0.0.1:7890");
         proxyDialog()->response(Gtk::RESPONSE_DELETE_EVENT);
       }},
  };
  for (const auto& [way, close] : ways) {
    SCOPED_TRACE(way);
    close();
    pump();
    EXPECT_FALSE(proxyDialog());
    EXPECT_FALSE(proxySwitch().get_active());
    EXPECT_FALSE(controller_->proxyEnabled());
    EXPECT_EQ(controller_->proxyUrl(), "");
  }
}

TEST_F(ProfilePageTest, ASwitchTheControllerRefusesGoesBackOff) {
  // An address with credentials kept from an older version while the proxy was off.
  async::runUntilComplete(
      controller_->updateDeviceSettings({}, "http://u:p@127.0.0.1:3128", false));
  pump();
  proxySwitch().set_active(true);
  pump();
  EXPECT_FALSE(proxyDialog());
  EXPECT_FALSE(controller_->proxyEnabled());
  EXPECT_FALSE(proxySwitch().get_active());
  EXPECT_EQ(snackText(),
            "Invalid argument(s): The proxy must be an HTTP, SOCKS4, or SOCKS5 URL without "
            "credentials");
}

TEST_F(ProfilePageTest, AnUnacceptableAddressKeepsTheDialogOpenWithTheErrorLine) {
  tap("profile-proxy-config");
  for (const char* address :
       {"http://user:secret@127.0.0.1:8080", "socks5://user@127.0.0.1:1080", "ftp://127.0.0.1:21",
        "", "   ", "socks5://", "http://127.0.0.1:3128/?via=x", "http://127.0.0.1:3128/#x",
        "http://127.0.0.1:0", "127.0.0.1:3128"}) {
    SCOPED_TRACE(address);
    answerProxyDialog(address, "proxy-dialog-save");
    ASSERT_TRUE(proxyDialog());
    EXPECT_TRUE(proxyDialog()->error().get_visible());
    EXPECT_EQ(proxyDialog()->error().get_text(),
              "Enter an HTTP, SOCKS4, or SOCKS5 proxy URL without a username or password");
    EXPECT_EQ(controller_->proxyUrl(), "");
  }
  // Upper-case schemes and the plain HTTP form are accepted.
  answerProxyDialog("HTTP://proxy.example:3128", "proxy-dialog-save");
  EXPECT_FALSE(proxyDialog());
  EXPECT_EQ(controller_->proxyUrl(), "HTTP://proxy.example:3128");
}

TEST_F(ProfilePageTest, WithTheProxyOffANewAddressIsStoredAndTheProxyStaysOff) {
  tap("profile-proxy-config");
  answerProxyDialog("http://127.0.0.1:3128", "proxy-dialog-save");
  EXPECT_EQ(controller_->proxyUrl(), "http://127.0.0.1:3128");
  EXPECT_FALSE(controller_->proxyEnabled());
  EXPECT_FALSE(proxySwitch().get_active());
  EXPECT_EQ(text("profile-proxy-subtitle"), "Disabled");
  EXPECT_EQ(text("profile-proxy-config-subtitle"), "http://127.0.0.1:3128");

  // The dialog starts from the stored address.
  tap("profile-proxy-config");
  ASSERT_TRUE(proxyDialog());
  EXPECT_EQ(proxyDialog()->field().get_text(), "http://127.0.0.1:3128");
}

TEST_F(ProfilePageTest, SignedOutTheAccountCardAndTheSyncRowLeadToSigningIn) {
  EXPECT_FALSE(find<Gtk::Widget>(page(), "credential-notice")->get_visible());
  EXPECT_FALSE(find<Gtk::Button>(page(), "profile-avatar-edit")->get_visible());
  EXPECT_TRUE(find<Gtk::Image>(page(), "profile-avatar")->get_visible());
  EXPECT_EQ(text("profile-account-title"), "Not signed in");
  EXPECT_EQ(text("profile-account-subtitle"), "Sign in to sync favorites, alarms, and settings");
  auto* action = find<Gtk::Button>(page(), "profile-account-action");
  EXPECT_EQ(action->get_label(), "Sign in / Register");

  EXPECT_FALSE(find<Gtk::Label>(page(), "sync-revision")->get_visible());
  EXPECT_EQ(find<Gtk::Image>(page(), "sync-status")->get_tooltip_text(), "Revision 0 · Synced");
  tap("profile-sync");
  ASSERT_TRUE(home_->loginDialogWindow());
  EXPECT_TRUE(home_->loginDialogWindow()->get_visible());
  home_->loginDialogWindow()->hide();
  pump();

  action->clicked();
  ASSERT_TRUE(home_->loginDialogWindow());
  EXPECT_TRUE(home_->loginDialogWindow()->get_visible());
  home_->loginDialogWindow()->hide();
  pump();
  EXPECT_EQ(snackText(), "");

  EXPECT_EQ(text("support-email"), "support@tavirel.example");
  EXPECT_EQ(text("app-version"), "1.6.25");
}

TEST(SyncStatusTest, AConflictOutweighsWaitingChanges) {
  setUiLocale(*localeForPreference("en"));
  const struct {
    bool conflict;
    bool pending;
    std::string text;
    std::string icon;
    bool error;
  } cases[] = {
      {false, false, "Synced", "object-select-symbolic", false},
      {false, true, "Waiting to sync", "document-open-recent-symbolic", false},
      {true, false, "Conflict needs attention", "dialog-error-symbolic", true},
      {true, true, "Conflict needs attention", "dialog-error-symbolic", true},
  };
  for (const auto& c : cases) {
    const SyncStatus status = syncStatus(c.conflict, c.pending);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.icon, c.icon);
    EXPECT_EQ(status.error, c.error);
  }
  resetLocalizationForTesting();
}

TEST_F(ProfilePageTest, TheUpdateCheckSaysWhenNothingIsPublished) {
  cloud_.answerApi("GET", "releases/latest", CloudAnswer::json(200, {{"available", false}}));
  tap("profile-update");
  ASSERT_TRUE(waitForSnack());
  EXPECT_EQ(snackText(), "No published update is available");
  const auto requests = cloud_.requestsTo("GET", "/api/v1/releases/latest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query,
            (testing::TextPairs{{"platform", "linux"}, {"build", "87"}, {"channel", "stable"}}));
  EXPECT_EQ(page().updateDialog(), nullptr);
}

TEST_F(ProfilePageTest, AnOfferedUpdateOpensOnlyAnHttpsPageInTheBrowser) {
  testing::RecordingUrlOpener opener;
  home_->setUrlOpener(&opener);
  const std::string instructions =
      "The update will download in your browser. Open it and install over the current app; do "
      "not uninstall the old version or local recordings may be lost.";
  const struct {
    const char* what;
    ordered_json release;
    bool openerSucceeds;
    const char* button;
    std::string text;
    std::string snack;  // "" when none
    std::vector<std::string> opened;
  } cases[] = {
      {"plain http",
       {{"version", "1.7.0"}, {"notes", "Faster start"}, {"url", "http://dl.example/t.deb"}},
       true,
       "update-dialog-download",
       "Faster start\n\n" + instructions,
       "Bad state: The update URL must use HTTPS",
       {}},
      {"notes of spaces only",
       {{"version", "1.7.0"}, {"notes", "   "}, {"url", "https://dl.example/t.deb"}},
       true,
       "update-dialog-download",
       "Improved user experience.\n\n" + instructions,
       "",
       {"https://dl.example/t.deb"}},
      {"browser fails",
       {{"version", 2}, {"url", "https://dl.example/t.deb"}},
       false,
       "update-dialog-download",
       "Improved user experience.\n\n" + instructions,
       "Bad state: Could not open the update page",
       {"https://dl.example/t.deb"}},
      {"cancelled",
       {{"version", "1.7.0"}, {"url", "https://dl.example/t.deb"}},
       true,
       "update-dialog-cancel",
       "Improved user experience.\n\n" + instructions,
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.answerApi("GET", "releases/latest",
                     CloudAnswer::json(200, {{"available", true}, {"release", c.release}}));
    opener.uris.clear();
    opener.succeed = c.openerSucceeds;
    home_->showSnackBar("");
    Gtk::Dialog* const previous = page().updateDialog();
    tap("profile-update");
    ASSERT_TRUE(runMainLoopUntil([&] {
      return page().updateDialog() && page().updateDialog() != previous &&
             page().updateDialog()->get_visible();
    }));
    Gtk::Dialog& dialog = *page().updateDialog();
    const std::string version = c.release["version"].is_string()
                                    ? c.release["version"].get<std::string>()
                                    : c.release["version"].dump();
    EXPECT_EQ(dialog.get_title(), "New version " + version);
    EXPECT_EQ(find<Gtk::Label>(dialog, "update-dialog-text")->get_text(), c.text);

    find<Gtk::Button>(dialog, c.button)->clicked();
    pump();
    EXPECT_FALSE(dialog.get_visible());
    EXPECT_EQ(snackText(), c.snack);
    EXPECT_EQ(opener.uris, c.opened);
  }
}

TEST_F(ProfilePageTest, AnAnswerArrivingAfterTheTabWasLeftIsDropped) {
  cloud_.answerApi("GET", "releases/latest",
                   CloudAnswer::json(200, {{"available", false}}).stalledHead());
  tap("profile-update");
  ASSERT_TRUE(runMainLoopUntil([&] { return cloud_.stalledCount() == 1; }));
  home_->selectTab(RadioHome::kFavoritesTab);
  home_->showSnackBar("");
  cloud_.releaseStalled();
  // Nothing to wait for but the answer's arrival: give it a moment, then nothing may show.
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(snackText(), "");
  EXPECT_EQ(page().updateDialog(), nullptr);
}

TEST_F(ProfilePageTest, TheTrailingColumnIsAThirdOfTheWindowWithinItsBounds) {
  auto widths = [&] {
    std::set<int> out;
    for (const char* row :
         {"profile-language", "profile-recordings", "profile-proxy", "profile-proxy-config",
          "profile-sync", "profile-support", "profile-version", "profile-update"}) {
      out.insert(find<Gtk::Widget>(page(), std::string(row) + "-trailing")->get_allocated_width());
    }
    return out;
  };
  ASSERT_TRUE(runMainLoopUntil([&] { return widths() == std::set<int>{136}; }));
  EXPECT_EQ(find<Gtk::ComboBox>(page(), "language-select")->get_allocated_width(), 136);

  window_.resize(330, 700);
  // The window goes no narrower than its content allows.
  ASSERT_TRUE(runMainLoopUntil([&] { return window_.get_allocated_width() < 412; }));
  const int expected = std::max(96, static_cast<int>(window_.get_allocated_width() * 0.33));
  EXPECT_TRUE(runMainLoopUntil([&] { return widths() == std::set<int>{expected}; }))
      << "window " << window_.get_allocated_width() << ", columns " << *widths().begin();
}

// The whole application view, as the launcher shows it, for the language switch.
class LanguageSwitchTest : public testing::ControllerTest {
 protected:
  LanguageSwitchTest() {
    setDesktopLocalesForTesting(std::vector<Locale>{*localeForPreference("en")});
    if (const char* language = g_getenv("LANGUAGE")) savedLanguage_ = language;
    // gettext ignores LANGUAGE in the plain C locale; C.UTF-8 is always there.
    savedMessages_ = std::setlocale(LC_MESSAGES, nullptr);
    if (savedMessages_ == "C" || savedMessages_ == "POSIX") {
      std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    cloud_.answerApi("GET", "catalog/disabled",
                     CloudAnswer::json(200, {{"items", ordered_json::array()}}));
    app_ = Gtk::manage(new RadioApp(*controller_));
    window_.add(*app_);
    window_.set_default_size(1000, 700);
    window_.show_all();
    EXPECT_TRUE(runMainLoopUntil([&] { return controller_->ready(); }));
    app_->home().selectTab(RadioHome::kMeTab);
  }
  ~LanguageSwitchTest() override {
    if (savedLanguage_) {
      g_setenv("LANGUAGE", savedLanguage_->c_str(), TRUE);
    } else {
      g_unsetenv("LANGUAGE");
    }
    std::setlocale(LC_MESSAGES, savedMessages_.c_str());
    resetLocalizationForTesting();
  }

  void choose(const char* language) {
    find<Gtk::ComboBoxText>(*app_, "language-select")->set_active_id(language);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  std::vector<std::string> tabNames() {
    std::vector<std::string> out;
    for (const char* tab :
         {"tab-favorites", "tab-stations", "tab-recent", "tab-alarms", "tab-me"}) {
      out.push_back(find<Gtk::Button>(*app_, tab)->get_accessible()->get_name());
    }
    return out;
  }
  std::string firstLanguageEntry() {
    auto* combo = find<Gtk::ComboBoxText>(*app_, "language-select");
    Glib::ustring text;
    combo->get_model()->children().begin()->get_value(0, text);
    return text;
  }

  std::optional<std::string> savedLanguage_;
  std::string savedMessages_;
  Gtk::Window window_;
  RadioApp* app_ = nullptr;
};

TEST_F(LanguageSwitchTest, ChoosingALanguageSwitchesTheWholeWindowAndKeepsPlaying) {
  async::spawn(controller_->play(Station::fromJson(testing::stationJson("a")), {}));
  ASSERT_TRUE(runMainLoopUntil([&] { return player_->playing(); }));
  EXPECT_EQ(find<Gtk::ComboBoxText>(*app_, "language-select")->get_active_id(), "system");
  EXPECT_EQ(firstLanguageEntry(), "System default");
  const std::string gtkCancel = g_dgettext("gtk30", "_Cancel");

  choose("zh");
  EXPECT_EQ(controller_->language(), "zh");
  EXPECT_EQ(tabNames(), (std::vector<std::string>{"收藏", "电台", "最近", "闹钟", "我的"}));
  EXPECT_EQ(find<Gtk::Label>(*app_, "profile-language-title")->get_text(), "界面语言");
  EXPECT_EQ(find<Gtk::Label>(*app_, "profile-account-title")->get_text(), "未登录");
  EXPECT_EQ(firstLanguageEntry(), "跟随系统");
  EXPECT_EQ(window_.get_title(), "塔维 FM");
  // GTK's own texts follow as well.
  EXPECT_EQ(std::string(g_dgettext("gtk30", "_Cancel")), "取消(_C)");
  // The player went on and the mini player still shows the station.
  EXPECT_TRUE(player_->playing());
  EXPECT_EQ(find<Gtk::Label>(*app_, "mini-player-name")->get_text(), "Station a");

  choose("de");
  EXPECT_EQ(tabNames()[0], "Favoriten");
  EXPECT_EQ(std::string(g_dgettext("gtk30", "_Cancel")), "_Abbrechen");

  // "System default" gives the desktop's language back, GTK's included.
  choose("system");
  EXPECT_EQ(tabNames(),
            (std::vector<std::string>{"Favorites", "Stations", "Recent", "Alarms", "Me"}));
  EXPECT_EQ(firstLanguageEntry(), "System default");
  EXPECT_EQ(window_.get_title(), "Tavirel FM");
  EXPECT_EQ(std::string(g_dgettext("gtk30", "_Cancel")), gtkCancel);
  const char* language = g_getenv("LANGUAGE");
  EXPECT_EQ(language ? std::optional<std::string>(language) : std::nullopt, savedLanguage_);
}

}  // namespace
}  // namespace tavirel
