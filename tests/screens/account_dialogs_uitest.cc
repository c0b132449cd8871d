// The account screens with real widgets against the test cloud's account: the sign-in dialog,
// the account page with its delete confirmations, signing out, and the sync conflict.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/screens/account_edit_page.h"
#include "app/screens/conflict_dialog.h"
#include "app/screens/delete_account_dialogs.h"
#include "app/screens/login_dialog.h"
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
using testing::find;
using testing::runMainLoopUntil;

// Takes a string as the unit, not a char, so that a character of several bytes can be repeated:
// eight times U+1F600 gives 32 bytes but eight characters.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Starts each test on the Me tab, signed out, with the test cloud answering for an account. Tests
// act through the widgets or the controller, let the main loop run, and then compare the widgets,
// the controller and the requests the cloud received. pump() is enough for what is already queued;
// whatever waits for an answer from the cloud needs runMainLoopUntil() or run().
class AccountScreensTest : public testing::HomeScreenTest {
 protected:
  AccountScreensTest() {
    home_->selectTab(RadioHome::kMeTab);
    pump();
  }
  // A test that stops at a failed ASSERT can leave a dialog open. The base part of the fixture
  // still exists here, so home_ can be used to hide such windows before it is torn down. The
  // delete dialog is reached through the account page, hence the check for the page first.
  ~AccountScreensTest() override {
    if (auto* dialog = home_->loginDialogWindow()) dialog->hide();
    if (auto* dialog = home_->conflictDialogWindow()) dialog->hide();
    if (auto* page = home_->accountPage()) {
      if (auto* dialog = page->deleteDialog()) dialog->hide();
    }
    // Closed dialogs and popped pages go once the loop is idle.
    pump();
  }

  // Signs in through the controller, without the dialog, for tests that start from a signed-in
  // account. The pump lets the screens take up the new account before a test reads them.
  void signIn() {
    run(controller_->login("ana@example.org", "password1"));
    pump();
  }
  Gtk::Widget& mePage() { return home_->profilePage(); }
  std::string text(Gtk::Widget& root, const std::string& name) {
    auto* label = find<Gtk::Label>(root, name);
    // A missing label gives a text such as "(no account-title)", so the failed comparison names
    // the widget and the test does not crash.
    return label ? label->get_text().raw() : "(no " + name + ")";
  }
  // Emits the button's signal without a pointer event, then runs the loop. The handler may close
  // the window that holds the button, so neither should be used after the pump, and tests fetch
  // dialogs and pages again. A failed ASSERT_TRUE leaves only this function.
  void click(Gtk::Widget& root, const std::string& name) {
    auto* button = find<Gtk::Button>(root, name);
    ASSERT_TRUE(button) << name;
    button->clicked();
    pump();
  }
  // The sign-in dialog while it is shown, else null.
  LoginDialog* loginDialog() {
    LoginDialog* dialog = home_->loginDialogWindow();
    // A closed dialog can exist for a while after it is hidden, so having a pointer does not mean
    // that it is on screen.
    return dialog && dialog->get_visible() ? dialog : nullptr;
  }
  // Replaces the whole text and does not submit; tests that mean Enter call activate() on the
  // entry.
  void type(Gtk::Widget& root, const std::string& name, const std::string& value) {
    auto* entry = find<Gtk::Entry>(root, name);
    ASSERT_TRUE(entry) << name;
    entry->set_text(value);
  }
  // Counts from the start of the test and includes sign-ins that the cloud refused.
  std::size_t signInRequests() { return cloud_.requestsTo("POST", "/api/v1/auth/login").size(); }

  // Needs a signed-in account. The page lasts only until it closes, so a test that saves
  // successfully has to call this again for a new reference.
  AccountEditPage& openAccountPage() {
    click(mePage(), "profile-avatar-edit");
    AccountEditPage* page = home_->accountPage();
    EXPECT_TRUE(page && page->get_mapped());
    return *page;
  }
  // The PATCH of the profile answers with what was sent.
  void acceptProfileChanges() {
    cloud_.routeApi("PATCH", "me", [](const testing::CloudRequest& r) {
      // The request carries only the editable fields, so the id and password flag of a full
      // profile are added. The passwords are taken out, since a profile does not contain them.
      ordered_json profile = r.json();
      profile["id"] = 7;
      profile["hasPassword"] = true;
      profile.erase("currentPassword");
      profile.erase("newPassword");
      return CloudAnswer::json(200, profile);
    });
  }
  std::vector<testing::CloudRequest> profileChanges() {
    return cloud_.requestsTo("PATCH", "/api/v1/me");
  }

  // Bound to the base class's cloud_, which therefore exists before it and outlives it. Tests
  // change its fields to steer later answers: `profile`, `state` and `revision` are the account's
  // data, while `loginAnswer` and `stateAnswer` replace the normal reply until reset.
  testing::AccountCloud account_{cloud_};
};

TEST_F(AccountScreensTest, SignInChecksTheFormShowsTheRefusalAndClosesOnSuccess) {
  EXPECT_FALSE(find<Gtk::Button>(*home_, "sync-settings")->get_visible());
  click(mePage(), "profile-account-action");
  LoginDialog* dialog = loginDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->get_title(), "Sign in");
  EXPECT_TRUE(dialog->get_modal());
  // The width is known only after the window has been laid out, which takes some turns of the main
  // loop.
  EXPECT_TRUE(runMainLoopUntil([&] { return dialog->get_allocated_width() == 350; }))
      << dialog->get_allocated_width();
  EXPECT_EQ(dialog->email().get_accessible()->get_name(), "Email");
  EXPECT_EQ(dialog->email().get_placeholder_text(), "name@example.com");
  EXPECT_EQ(dialog->email().get_input_purpose(), Gtk::INPUT_PURPOSE_EMAIL);
  EXPECT_EQ(dialog->password().get_accessible()->get_name(), "Password (at least 8 characters)");
  EXPECT_FALSE(dialog->password().get_visibility());
  EXPECT_FALSE(dialog->nickname().get_mapped());
  EXPECT_FALSE(dialog->error().get_visible());
  // Three buttons of one width in one row.
  auto* row = find<Gtk::Box>(*dialog, "login-actions-row");
  ASSERT_TRUE(row);
  std::vector<std::string> labels;
  std::vector<int> widths;
  for (Gtk::Widget* child : row->get_children()) {
    labels.push_back(dynamic_cast<Gtk::Button*>(child)->get_label());
    widths.push_back(child->get_allocated_width());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Register", "Cancel", "Sign in"}));
  ASSERT_EQ(widths.size(), 3u);
  const auto [narrowest, widest] = std::minmax_element(widths.begin(), widths.end());
  EXPECT_LE(*widest - *narrowest, 1);  // the odd pixel goes somewhere

  // Each case misses one rule: no dot in the domain, an address of 89 + 12 = 101 characters, a
  // password of seven characters, one below the minimum, and one of 257, one above the maximum.
  const struct {
    std::string email;
    std::string password;
    const char* error;
  } refused[] = {
      {"ana@example", "password1", "Enter a valid email address"},
      {repeat("a", 89) + "@example.org", "password1", "Enter a valid email address"},
      {"ana@example.org", "passwor", "Password must be 8–256 characters"},
      {"ana@example.org", repeat("p", 257), "Password must be 8–256 characters"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.email + " / " + std::to_string(c.password.size()));
    dialog->email().set_text(c.email);
    dialog->password().set_text(c.password);
    click(*dialog, "login-submit");
    EXPECT_TRUE(dialog->error().get_visible());
    EXPECT_EQ(dialog->error().get_text(), c.error);
  }
  // The form itself refused all of these, so nothing was sent.
  EXPECT_EQ(signInRequests(), 0u);

  // Eight characters outside the Basic Multilingual Plane are a password; the cloud refuses it.
  const std::string faces = repeat("\U0001F600", 8);
  // The spaces around the address are removed before sending, as the request below shows; the
  // password goes out unchanged.
  dialog->email().set_text("  ana@example.org ");
  dialog->password().set_text(faces);
  click(*dialog, "login-submit");
  ASSERT_TRUE(runMainLoopUntil([&] { return !dialog->busy(); }));
  EXPECT_EQ(dialog->error().get_text(), "Incorrect email or password");
  ASSERT_EQ(signInRequests(), 1u);
  const ordered_json sent = cloud_.requestsTo("POST", "/api/v1/auth/login")[0].json();
  EXPECT_EQ(sent["account"], "ana@example.org");
  EXPECT_EQ(sent["password"], faces);

  // While the request runs the dialog cannot be left or sent twice.
  account_.loginAnswer = CloudAnswer::json(200, {{"token", "t0ken"}}).stalledHead();
  dialog->password().set_text("password1");
  click(*dialog, "login-submit");
  // Waits until the cloud holds the request, so the checks below surely run in the middle of it.
  ASSERT_TRUE(runMainLoopUntil([&] { return cloud_.stalledCount() == 1; }));
  EXPECT_FALSE(dialog->error().get_visible());
  auto* submit = find<Gtk::Button>(*dialog, "login-submit");
  EXPECT_EQ(submit->get_label(), "Please wait…");
  EXPECT_FALSE(submit->get_sensitive());
  EXPECT_FALSE(find<Gtk::Button>(*dialog, "login-cancel")->get_sensitive());
  EXPECT_FALSE(find<Gtk::Button>(*dialog, "login-mode")->get_sensitive());
  // Closing the window and pressing Enter in the password field do not go through the disabled
  // buttons, so the dialog has to ignore them itself while busy.
  dialog->response(Gtk::RESPONSE_DELETE_EVENT);
  dialog->password().activate();
  pump();
  EXPECT_TRUE(loginDialog());
  // One refused sign-in and the one now held back; Enter added no third.
  EXPECT_EQ(signInRequests(), 2u);

  cloud_.releaseStalled();
  // Waits for the window to be gone, not merely hidden. `dialog` must not be used from here on.
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->loginDialogWindow(); }));
  pump();
  EXPECT_EQ(text(mePage(), "profile-account-title"), "Ana");
  EXPECT_EQ(text(mePage(), "profile-account-subtitle"), "ana@example.org");
  EXPECT_EQ(find<Gtk::Button>(mePage(), "profile-account-action")->get_label(), "Sign out");
  EXPECT_TRUE(find<Gtk::Button>(*home_, "sync-settings")->get_visible());
}

TEST_F(AccountScreensTest, SwitchingModesKeepsTheFormAndRegistersWithTheNickname) {
  cloud_.answerApi("POST", "auth/register", CloudAnswer::json(200, {{"token", "t0ken"}}));
  home_->loginDialog();
  LoginDialog* dialog = loginDialog();
  ASSERT_TRUE(dialog);
  dialog->email().set_text(" new@example.org ");
  dialog->password().set_text("short");
  click(*dialog, "login-submit");
  ASSERT_EQ(dialog->error().get_text(), "Password must be 8–256 characters");

  // Switching changes the same dialog in place, so the typed text and the error from the sign-in
  // form have to survive it.
  click(*dialog, "login-mode");
  EXPECT_EQ(dialog->get_title(), "Create account");
  EXPECT_TRUE(dialog->nickname().get_mapped());
  EXPECT_EQ(dialog->nickname().get_accessible()->get_name(), "Nickname");
  EXPECT_EQ(find<Gtk::Button>(*dialog, "login-mode")->get_label(), "Already have an account");
  EXPECT_EQ(find<Gtk::Button>(*dialog, "login-submit")->get_label(), "Register");
  EXPECT_EQ(dialog->email().get_text(), " new@example.org ");
  EXPECT_EQ(dialog->password().get_text(), "short");
  EXPECT_TRUE(dialog->error().get_visible());
  EXPECT_EQ(dialog->error().get_text(), "Password must be 8–256 characters");

  click(*dialog, "login-mode");
  EXPECT_EQ(dialog->get_title(), "Sign in");
  EXPECT_FALSE(dialog->nickname().get_mapped());
  EXPECT_EQ(find<Gtk::Button>(*dialog, "login-submit")->get_label(), "Sign in");
  EXPECT_EQ(dialog->error().get_text(), "Password must be 8–256 characters");

  click(*dialog, "login-mode");
  // The short password is still in the field and would be refused again when registering.
  dialog->password().set_text("new password");
  dialog->nickname().set_text("  Neo ");
  click(*dialog, "login-submit");
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->loginDialogWindow(); }));
  const auto registered = cloud_.requestsTo("POST", "/api/v1/auth/register");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].json()["account"], "new@example.org");
  EXPECT_EQ(registered[0].json()["nickname"], "Neo");
  EXPECT_TRUE(controller_->account());

  // Cancel closes without a request.
  run(controller_->logout());
  home_->loginDialog();
  ASSERT_TRUE(loginDialog());
  loginDialog()->email().set_text("ana@example.org");
  loginDialog()->password().set_text("password1");
  click(*loginDialog(), "login-cancel");
  EXPECT_FALSE(home_->loginDialogWindow());
  // Registration has its own address, the short password was refused by the form and the last
  // dialog was cancelled, so no sign-in was ever sent.
  EXPECT_EQ(signInRequests(), 0u);
}

TEST_F(AccountScreensTest, TheAccountPageSendsOnlyWhatChanged) {
  signIn();
  acceptProfileChanges();
  AccountEditPage* page = &openAccountPage();
  EXPECT_EQ(text(*page, "account-title"), "Edit account");
  auto* email = find<Gtk::Entry>(*page, "profile-email");
  EXPECT_EQ(email->get_text(), "ana@example.org");
  EXPECT_TRUE(email->get_editable());
  EXPECT_EQ(email->get_accessible()->get_name(), "Email");
  EXPECT_EQ(find<Gtk::Entry>(*page, "profile-name")->get_text(), "Ana");
  for (const auto& [name, accessible] : std::vector<std::pair<std::string, std::string>>{
           {"profile-current-password", "Current password"},
           {"profile-new-password", "New password (at least 8 characters)"},
           {"profile-confirm-password", "Confirm new password"}}) {
    auto* field = find<Gtk::Entry>(*page, name);
    ASSERT_TRUE(field) << name;
    EXPECT_TRUE(field->get_mapped()) << name;
    EXPECT_FALSE(field->get_visibility()) << name;
    EXPECT_EQ(field->get_accessible()->get_name(), accessible);
  }
  // The note belongs to accounts whose address cannot be edited, which the Apple account test
  // covers.
  EXPECT_FALSE(find<Gtk::Label>(*page, "profile-email-note")->get_visible());

  // Nothing changed, or the same address in other case: the page closes without a request.
  for (const char* same : {"ana@example.org", " ANA@Example.org "}) {
    type(*page, "profile-email", same);
    click(*page, "profile-save");
    EXPECT_FALSE(home_->accountPage()) << same;
    page = &openAccountPage();
  }
  EXPECT_TRUE(profileChanges().empty());

  // Changing the address requires the current password. Without one the page refuses by itself and
  // sends nothing.
  type(*page, "profile-email", "ann@example.org");
  click(*page, "profile-save");
  EXPECT_EQ(home_->accountPage(), page);
  EXPECT_TRUE(page->error().get_visible());
  EXPECT_EQ(page->error().get_text(), "Enter your current password");
  EXPECT_TRUE(profileChanges().empty());

  // A refusal stays on the page.
  cloud_.answerApi("PATCH", "me", CloudAnswer::error(409, "Email already registered", "taken"));
  type(*page, "profile-current-password", "password1");
  click(*page, "profile-save");
  ASSERT_TRUE(runMainLoopUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->error().get_text(), "Email already registered");
  EXPECT_TRUE(find<Gtk::Button>(*page, "profile-save")->get_sensitive());
  // Address and name go together even when only one changed; the password is added because the
  // address did. ordered_json compares objects in key order, so the order is checked too.
  EXPECT_EQ(profileChanges().back().json(), (ordered_json{{"account", "ann@example.org"},
                                                          {"nickname", "Ana"},
                                                          {"currentPassword", "password1"}}));

  // Only the name: no password goes with it, even one typed.
  acceptProfileChanges();
  // The current password typed earlier is still in its field. With the old address restored it is
  // no longer needed, and the request below must not contain it.
  type(*page, "profile-email", "ana@example.org");
  type(*page, "profile-name", "  Ana B ");
  click(*page, "profile-save");
  // A successful save closes the page, unlike the refusal above, so the wait is for the page and
  // not for busy().
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->accountPage(); }));
  EXPECT_EQ(profileChanges().back().json(),
            (ordered_json{{"account", "ana@example.org"}, {"nickname", "Ana B"}}));
  pump();
  EXPECT_EQ(text(mePage(), "profile-account-title"), "Ana B");
}

TEST_F(AccountScreensTest, DeletingAPasswordAccountAsksForTheCurrentPassword) {
  signIn();
  AccountEditPage& page = openAccountPage();
  EXPECT_EQ(text(page, "delete-account-title"), "Delete account");
  click(page, "delete-account");
  // deleteDialog() gives a plain Gtk::Dialog, as the page opens one of two kinds. The cast also
  // checks that a password account gets the one with the password field.
  auto* dialog = dynamic_cast<DeleteAccountDialog*>(page.deleteDialog());
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->get_visible());
  EXPECT_EQ(dialog->get_title(), "Permanently delete account");
  EXPECT_TRUE(dialog->password().is_focus());
  EXPECT_FALSE(dialog->password().get_visibility());
  EXPECT_EQ(dialog->password().get_accessible()->get_name(), "Current password");

  // With the field empty the dialog stays open and shows the error itself, without asking the
  // cloud.
  click(*dialog, "confirm-delete-account");
  EXPECT_EQ(page.deleteDialog(), dialog);
  EXPECT_TRUE(dialog->error().get_visible());
  EXPECT_EQ(dialog->error().get_text(), "Enter your current password");

  // The cloud's refusal ends on the page; the account stays.
  cloud_.answerApi("DELETE", "me", CloudAnswer::error(403, "Incorrect password", "bad_password"));
  dialog->password().set_text("password0");
  // Enter in the field confirms just as the button does. activate() does not run the loop, so the
  // pump is needed here.
  dialog->password().activate();
  pump();
  // The dialog closes as soon as the password is given, before the answer arrives. That is why the
  // refusal appears on the page and why the wait is for the page's busy().
  EXPECT_FALSE(page.deleteDialog());
  ASSERT_TRUE(runMainLoopUntil([&] { return !page.busy(); }));
  EXPECT_EQ(page.error().get_text(), "Incorrect password");
  EXPECT_TRUE(controller_->account());

  cloud_.answerApi("DELETE", "me", CloudAnswer::json(200, ordered_json::object()));
  click(page, "delete-account");
  // The first dialog is gone, so the second attempt has to work with the one the page holds now.
  ASSERT_TRUE(page.deleteDialog());
  type(*page.deleteDialog(), "delete-account-password", "password1");
  click(*page.deleteDialog(), "confirm-delete-account");
  // Success closes the page and signs the account out, so the page must not be touched after this
  // wait.
  ASSERT_TRUE(runMainLoopUntil([&] { return !home_->accountPage(); }));
  EXPECT_FALSE(controller_->account());
  EXPECT_EQ(cloud_.requestsTo("DELETE", "/api/v1/me").back().json(),
            (ordered_json{{"currentPassword", "password1"}}));
  pump();
  EXPECT_EQ(text(mePage(), "profile-account-title"), "Not signed in");
}

TEST_F(AccountScreensTest, AnAppleAccountKeepsItsAddressAndCannotBeDeletedHere) {
  // Set before signing in, so that the profile fetched then already says the account has no
  // password.
  account_.profile["hasPassword"] = false;
  signIn();
  acceptProfileChanges();
  AccountEditPage& page = openAccountPage();
  EXPECT_FALSE(find<Gtk::Entry>(page, "profile-email")->get_editable());
  EXPECT_TRUE(find<Gtk::Label>(page, "profile-email-note")->get_visible());
  EXPECT_EQ(text(page, "profile-email-note"), "Email is provided by your Apple account");
  for (const char* field :
       {"profile-current-password", "profile-new-password", "profile-confirm-password"}) {
    // The fields are not created at all for such an account, so the lookup finds nothing, where a
    // hidden field would still be found.
    EXPECT_FALSE(find<Gtk::Entry>(page, field)) << field;
  }

  click(page, "delete-account");
  Gtk::Dialog* dialog = page.deleteDialog();
  ASSERT_TRUE(dynamic_cast<DeleteAppleAccountDialog*>(dialog));
  EXPECT_EQ(dialog->get_title(), "Permanently delete account");
  // Confirming closes the dialog. The sign-in with Apple that would have to come first is not
  // supported here, so the page shows the error, no DELETE is sent and the button can be used
  // again.
  click(*dialog, "confirm-delete-apple-account");
  EXPECT_FALSE(page.deleteDialog());
  ASSERT_TRUE(runMainLoopUntil([&] { return !page.busy(); }));
  EXPECT_EQ(page.error().get_text(), "Unsupported operation: Sign in with Apple requires iOS");
  EXPECT_TRUE(controller_->account());
  EXPECT_TRUE(cloud_.requestsTo("DELETE", "/api/v1/me").empty());
  EXPECT_TRUE(find<Gtk::Button>(page, "delete-account")->get_sensitive());
}

TEST_F(AccountScreensTest, SigningOutFromTheMeTab) {
  signIn();
  // One button serves both ways, and the pointer stays good across the sign-out: only its label
  // and action change.
  auto* action = find<Gtk::Button>(mePage(), "profile-account-action");
  ASSERT_EQ(action->get_label(), "Sign out");
  action->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->account(); }));
  pump();
  EXPECT_EQ(cloud_.requestsTo("POST", "/api/v1/auth/logout").size(), 1u);
  EXPECT_EQ(text(mePage(), "profile-account-title"), "Not signed in");
  EXPECT_EQ(action->get_label(), "Sign in / Register");
  EXPECT_FALSE(find<Gtk::Button>(*home_, "sync-settings")->get_visible());
  // The same button opens the sign-in dialog when signed out, so one click must sign out without
  // also opening it.
  EXPECT_FALSE(home_->loginDialogWindow());
}

TEST_F(AccountScreensTest, WaitingChangesAreNotedOnTheMeTabOnly) {
  signIn();
  auto* note = find<Gtk::Label>(*home_, "sync-pending-note");
  auto* sync = find<Gtk::Button>(*home_, "sync-settings");
  EXPECT_FALSE(note->get_visible());
  EXPECT_EQ(sync->get_accessible()->get_name(), "Sync settings");

  // While an exchange runs the button waits and the progress bar shows.
  account_.stateAnswer =
      CloudAnswer::json(200, {{"revision", 3}, {"state", emptyState()}}).stalledHead();
  sync->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return cloud_.stalledCount() == 1; }));
  pump();
  EXPECT_FALSE(sync->get_sensitive());
  EXPECT_TRUE(find<Gtk::ProgressBar>(*home_, "home-progress")->get_visible());
  cloud_.releaseStalled();
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->syncing(); }));
  pump();
  EXPECT_TRUE(sync->get_sensitive());
  // Without this the account would go on sending the fixed reply, which was also set to stall.
  account_.stateAnswer.reset();

  // Changes only the local copy. The cloud still has revision 3, so the tooltip keeps that number
  // and adds that changes wait.
  run(controller_->mutate([](ordered_json& state) {
    state["favorites"].push_back({{"stationId", "a"}, {"addedAt", 1}});
  }));
  pump();
  EXPECT_TRUE(note->get_visible());
  EXPECT_EQ(note->get_text(), "Personal changes are waiting to sync");
  EXPECT_EQ(find<Gtk::Image>(mePage(), "sync-status")->get_tooltip_text(),
            "Revision 3 · Waiting to sync");
  home_->selectTab(RadioHome::kFavoritesTab);
  // The change is still pending; only the tab differs. The note follows the tab at once, so no
  // pump is needed.
  EXPECT_FALSE(note->get_visible());
  home_->selectTab(RadioHome::kMeTab);

  account_.stateAnswer = CloudAnswer::error(503, "down", "");
  sync->clicked();
  // Waits for both, so that the exchange is over as well as failed before the note is read.
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->offline() && !controller_->syncing(); }));
  pump();
  EXPECT_EQ(note->get_text(), "Offline · changes saved locally, waiting to sync");

  // The sync row sends them.
  account_.stateAnswer.reset();
  // The row on the page starts the same exchange as the button. Success clears the pending mark.
  find<Gtk::ListBoxRow>(mePage(), "profile-sync")->activate();
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->syncPending(); }));
  pump();
  EXPECT_FALSE(note->get_visible());
  // The failed attempt stored nothing, so the account moved on by one revision only, from 3 to 4.
  EXPECT_EQ(account_.revision, 4);
}

TEST_F(AccountScreensTest, AConflictWaitsForTheListenersChoice) {
  signIn();
  run(controller_->mutate([](ordered_json& state) {
    state["favorites"].push_back({{"stationId", "mine"}, {"addedAt", 1}});
  }));
  // The local change was made on revision 3. With the cloud at 9 the two have parted, and the next
  // exchange reports a conflict instead of overwriting either side.
  account_.revision = 9;  // another device got there first
  account_.state["favorites"] = {{{"stationId", "theirs"}, {"addedAt", 1}}};
  find<Gtk::Button>(*home_, "sync-settings")->clicked();
  ASSERT_TRUE(runMainLoopUntil([&] { return controller_->syncConflict(); }));
  pump();

  auto* banner = find<Gtk::Box>(*home_, "conflict-banner");
  EXPECT_TRUE(banner->get_visible());
  EXPECT_EQ(text(*home_, "conflict-banner-text"), "Sync conflict: local changes were preserved");
  // The banner takes the place of the pending note, though the local change is still unsent.
  EXPECT_FALSE(find<Gtk::Label>(*home_, "sync-pending-note")->get_visible());
  // The revision shown is the last one both sides agreed on. It becomes 9 only after a choice is
  // made.
  EXPECT_EQ(find<Gtk::Image>(mePage(), "sync-status")->get_tooltip_text(),
            "Revision 3 · Conflict needs attention");

  click(*home_, "conflict-banner-choose");
  ConflictDialog* dialog = home_->conflictDialogWindow();
  ASSERT_TRUE(dialog && dialog->get_visible());
  EXPECT_EQ(dialog->get_title(), "Resolve sync conflict");
  std::vector<std::string> buttons;
  // The children come in the order they are shown, so the comparison fixes the order of the
  // buttons as well as their labels.
  for (Gtk::Widget* child : dialog->get_action_area()->get_children()) {
    buttons.push_back(dynamic_cast<Gtk::Button*>(child)->get_label());
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"Later", "Use cloud", "Keep this device"}));
  // Putting the choice off closes the dialog and leaves both the conflict and the banner, so the
  // question can be asked again.
  click(*dialog, "conflict-later");
  EXPECT_FALSE(home_->conflictDialogWindow());
  EXPECT_TRUE(controller_->syncConflict());
  EXPECT_TRUE(banner->get_visible());

  // Tapping the sync row during a conflict asks again rather than syncing.
  const std::size_t exchanges = cloud_.requestsTo("PUT", "/api/v1/me/state").size();
  find<Gtk::ListBoxRow>(mePage(), "profile-sync")->activate();
  pump();
  ASSERT_TRUE(home_->conflictDialogWindow());
  EXPECT_EQ(cloud_.requestsTo("PUT", "/api/v1/me/state").size(), exchanges);
  // Taking the cloud's copy drops the local favorite, brings in the other device's and moves this
  // device to revision 9.
  click(*home_->conflictDialogWindow(), "conflict-use-cloud");
  ASSERT_TRUE(runMainLoopUntil([&] { return !controller_->syncConflict(); }));
  pump();
  EXPECT_FALSE(banner->get_visible());
  EXPECT_TRUE(controller_->favorite("theirs"));
  EXPECT_FALSE(controller_->favorite("mine"));
  EXPECT_EQ(controller_->revision(), 9);
}

}  // namespace
}  // namespace tavirel
