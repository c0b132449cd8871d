/*
 * Shows the signed-in account in one card for editing and another for deletion, and runs either
 * request in the background. Saving and deleting both go through startRequest, which marks the
 * page busy and spawns finishRequest; that coroutine either emits back_ or puts the failure in the
 * error line. The kind of account, fixed at construction, decides which fields are packed and
 * which delete dialog opens. Code that may run after the page is gone holds a copy of alive_ and
 * tests it before touching the page.
 */
#include "app/screens/account_edit_page.h"

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/screens/account_form.h"
#include "app/screens/delete_account_dialogs.h"
#include "app/screens/radio_home.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

// With no account, a value that is not an object, a missing key or a value that is not a string,
// the result is empty, so a field starts blank instead of the JSON conversion throwing.
std::string profileText(const std::optional<nlohmann::ordered_json>& account, const char* key) {
  if (!account || !account->is_object()) return "";
  const auto it = account->find(key);
  return it != account->end() && it->is_string() ? it->get<std::string>() : "";
}

void note(Gtk::Label& label, const char* name, const std::string& text) {
  label.set_name(name);
  label.set_text(text);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.get_style_context()->add_class("secondary-text");
}

void card(Gtk::Box& box, const char* name) {
  box.set_name(name);
  box.get_style_context()->add_class("card");
  box.set_border_width(16);
}

}  // namespace

// passwordAccount_ is settled here once, before the form is built, and a missing account counts as
// a password account. It stays the same even if the controller's account changes while the page is
// open.
AccountEditPage::AccountEditPage(RadioHome& home)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      home_(home),
      passwordAccount_(!home.controller().account() ||
                       passwordAccount(*home.controller().account())) {
  set_name("account-page");
  get_style_context()->add_class("page");

  titleBar_.set_name("account-app-bar");
  titleBar_.get_style_context()->add_class("app-bar");
  iconButton(backButton_, "account-back", "go-previous-symbolic");
  setTooltip(backButton_, tr("返回", "Back"));
  title_.set_name("account-title");
  title_.get_style_context()->add_class("title");
  title_.set_xalign(0);
  title_.set_text(tr("修改账号信息", "Edit account"));
  titleBar_.pack_start(backButton_, Gtk::PACK_SHRINK);
  titleBar_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  backButton_.signal_clicked().connect([this] { back_.emit(); });
  pack_start(titleBar_, Gtk::PACK_SHRINK);

  column_.set_margin_top(16);
  column_.set_margin_bottom(16);
  column_.set_margin_start(16);
  column_.set_margin_end(16);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  buildForm();
  buildDeletion();
  show_all_children();
  // The note was excluded from show_all, so the call above passes over it and its visibility is
  // set here alone.
  emailNote_.set_visible(!passwordAccount_);
}

// The body runs before the members are destroyed, so a dialog callback that fires while
// deleteDialog_ is torn down, or a request that finishes later, already finds the flag false.
AccountEditPage::~AccountEditPage() {
  *alive_ = false;
}

void AccountEditPage::buildForm() {
  card(form_, "account-edit-card");
  const auto& account = home_.controller().account();

  email_.set_name("profile-email");
  email_.set_text(profileText(account, "account"));
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  // An Apple account's address is Apple's to change.
  email_.set_editable(passwordAccount_);
  form_.pack_start(*fieldCaption(email_, tr("Email（邮箱）", "Email")), Gtk::PACK_SHRINK);
  form_.pack_start(email_, Gtk::PACK_SHRINK);
  note(emailNote_, "profile-email-note",
       tr("邮箱由 Apple 账号提供", "Email is provided by your Apple account"));
  emailNote_.set_no_show_all(true);
  form_.pack_start(emailNote_, Gtk::PACK_SHRINK);

  name_.set_name("profile-name");
  name_.set_text(profileText(account, "nickname"));
  form_.pack_start(*fieldCaption(name_, tr("名称", "Name")), Gtk::PACK_SHRINK);
  form_.pack_start(name_, Gtk::PACK_SHRINK);

  // For other accounts the three password entries are never packed but still exist as members, so
  // save() can read them regardless and gets empty strings.
  if (passwordAccount_) {
    passwordField(currentPassword_, "profile-current-password");
    form_.pack_start(*fieldCaption(currentPassword_, tr("当前密码", "Current password")),
                     Gtk::PACK_SHRINK);
    form_.pack_start(currentPassword_, Gtk::PACK_SHRINK);
    note(currentPasswordNote_, "profile-current-password-note",
         tr("修改邮箱或密码时填写", "Required to change email or password"));
    form_.pack_start(currentPasswordNote_, Gtk::PACK_SHRINK);
    passwordField(newPassword_, "profile-new-password");
    form_.pack_start(*fieldCaption(newPassword_, tr("新密码（至少 8 位）",
                                                    "New password (at least 8 characters)")),
                     Gtk::PACK_SHRINK);
    form_.pack_start(newPassword_, Gtk::PACK_SHRINK);
    passwordField(confirmPassword_, "profile-confirm-password");
    form_.pack_start(*fieldCaption(confirmPassword_, tr("确认新密码", "Confirm new password")),
                     Gtk::PACK_SHRINK);
    form_.pack_start(confirmPassword_, Gtk::PACK_SHRINK);
  }

  errorLine(error_, "profile-error");
  // Lifts the 40-character cap that errorLine sets for its labels; -1 is GTK's value for no limit,
  // so the text can use the width of the card.
  error_.set_max_width_chars(-1);
  form_.pack_start(error_, Gtk::PACK_SHRINK);

  save_.set_name("profile-save");
  save_.set_label(tr("保存修改", "Save changes"));
  save_.get_style_context()->add_class("suggested-action");
  save_.set_margin_top(6);
  save_.signal_clicked().connect([this] { save(); });
  form_.pack_start(save_, Gtk::PACK_SHRINK);
  column_.pack_start(form_, Gtk::PACK_SHRINK);
}

void AccountEditPage::buildDeletion() {
  card(deletion_, "delete-account-card");
  deletionTitle_.set_name("delete-account-title");
  deletionTitle_.set_text(tr("删除账号", "Delete account"));
  deletionTitle_.set_xalign(0);
  errorColoured(deletionTitle_);
  note(deletionText_, "delete-account-text",
       tr("永久删除账号及云端同步数据。本机录音不会被删除。",
          "Permanently delete your account and cloud sync data. Recordings on this device "
          "will remain."));
  delete_.set_name("delete-account");
  delete_.set_label(tr("删除账号", "Delete account"));
  delete_.set_halign(Gtk::ALIGN_START);
  delete_.set_margin_top(6);
  errorColoured(delete_, true);
  delete_.signal_clicked().connect([this] { deleteAccount(); });
  deletion_.pack_start(deletionTitle_, Gtk::PACK_SHRINK);
  deletion_.pack_start(deletionText_, Gtk::PACK_SHRINK);
  deletion_.pack_start(delete_, Gtk::PACK_SHRINK);
  column_.pack_start(deletion_, Gtk::PACK_SHRINK);
}

// Ends in one of three ways: a complaint from the check is shown and the page stays, no change
// closes the page without a request, and a change is sent. The busy test is needed although the
// button is insensitive then, because this method is public and can be called without the button.
void AccountEditPage::save() {
  if (busy_) return;
  ProfileForm form;
  form.email = email_.get_text();
  form.name = name_.get_text();
  form.currentPassword = currentPassword_.get_text();
  form.newPassword = newPassword_.get_text();
  form.confirmPassword = confirmPassword_.get_text();
  ProfileEditCheck check = checkProfileEdit(home_.controller().account(), form);
  if (check.error) {
    showError(error_, *check.error);
    return;
  }
  if (!check.change) {
    back_.emit();
    return;
  }
  ProfileChange& change = *check.change;
  startRequest(
      home_.controller().updateProfile(std::move(change.account), std::move(change.currentPassword),
                                       std::move(change.newPassword), std::move(change.nickname)));
}

void AccountEditPage::deleteAccount() {
  if (busy_) return;
  // The account is looked up again because it may have gone since the page was built.
  if (!home_.controller().account()) {
    showError(error_, tr("请先登录你的账号", "Sign in first"));
    return;
  }
  // The dialog's callback captures this copy next to the page pointer, so it can tell whether the
  // page still exists before it starts the request.
  auto alive = alive_;
  std::unique_ptr<Gtk::Dialog> dialog;
  if (passwordAccount_) {
    dialog = std::make_unique<DeleteAccountDialog>(
        home_.window(), [this, alive](std::string currentPassword) {
          if (*alive) startRequest(home_.controller().deleteAccount(std::move(currentPassword)));
        });
  } else {
    dialog = std::make_unique<DeleteAppleAccountDialog>(home_.window(), [this, alive] {
      if (*alive) startRequest(home_.controller().deleteAppleAccount());
    });
  }
  deleteDialog_.hold(std::move(dialog)).show();
}

// The error of an earlier attempt is cleared first. The page turns busy before the coroutine is
// spawned, so that even an operation that finishes at once has its setBusy(false) come last.
void AccountEditPage::startRequest(async::Task<void> operation) {
  showError(error_, "");
  setBusy(true);
  async::spawn(finishRequest(std::move(operation)));
}

// A change or a deletion that went through ends the page (after a deletion the program is
// signed out and the page has nothing left to show); a failure stays on it.
async::Task<void> AccountEditPage::finishRequest(async::Task<void> operation) {
  // Copied into the coroutine's frame before the wait, because afterwards the page, and alive_
  // with it, may no longer exist.
  auto alive = alive_;
  std::exception_ptr failure;
  try {
    co_await std::move(operation);
  } catch (...) {
    // Kept rather than handled here, so that the one test below guards the page for success and
    // failure alike.
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  // Busy is cleared before back_ is emitted, since a listener may remove the page in response; no
  // member is touched after the emit.
  setBusy(false);
  if (failure) {
    showError(error_, errorDisplayText(failure));
  } else {
    back_.emit();
  }
}

// Only the two buttons that start requests are blocked; the entries and the back button stay
// usable, so the page can be left while a request is still running.
void AccountEditPage::setBusy(bool busy) {
  busy_ = busy;
  save_.set_sensitive(!busy);
  delete_.set_sensitive(!busy);
}

}  // namespace tavirel
