/*
 * Builds the account form and runs one sign-in or registration at a time through the controller.
 * Two flags steer it: registering_ chooses the mode and busy_ marks a running request;
 * refreshTexts() must follow each change of either, as it brings the title, buttons and nickname
 * field in line. submitPassword() checks the input, sets busy_ and starts signIn(), which waits
 * for the controller and then shows the error or hides the dialog.
 */
#include "app/screens/login_dialog.h"

#include "app/errors/failures.h"
#include "app/l10n/l10n.h"
#include "app/model/account_input.h"
#include "app/screens/account_form.h"

namespace tavirel {

LoginDialog::LoginDialog(Gtk::Window* parent, RadioController& controller, bool registering)
    : Gtk::Dialog("", true), controller_(controller), registering_(registering) {
  set_name("login-dialog");
  get_style_context()->add_class("radio-dialog");
  if (parent) set_transient_for(*parent);
  set_default_size(kWidth, -1);
  // A window that cannot be resized follows the size its content asks for, so it grows and shrinks
  // with the nickname field.
  set_resizable(false);

  email_.set_name("login-email");
  email_.set_placeholder_text("name@example.com");
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  emailCaption_ = fieldCaption(email_, tr("Email（邮箱）", "Email"));
  passwordField(password_, "login-password");
  passwordCaption_ =
      fieldCaption(password_, tr("密码（至少 8 位）", "Password (at least 8 characters)"));
  nickname_.set_name("login-nickname");
  nicknameField_.pack_start(*fieldCaption(nickname_, tr("昵称", "Nickname")), Gtk::PACK_SHRINK);
  nicknameField_.pack_start(nickname_, Gtk::PACK_SHRINK);
  errorLine(error_, "login-error");
  for (Gtk::Entry* entry : {&email_, &password_, &nickname_}) {
    entry->signal_activate().connect([this] { submitPassword(); });
  }

  actions_.set_name("login-actions-row");
  actions_.set_homogeneous(true);
  actions_.set_margin_top(12);
  mode_.set_name("login-mode");
  cancel_.set_name("login-cancel");
  submit_.set_name("login-submit");
  submit_.get_style_context()->add_class("suggested-action");
  mode_.signal_clicked().connect([this] { toggleMode(); });
  // Goes through on_response(), so the button obeys the same busy check as closing the window.
  cancel_.signal_clicked().connect([this] { response(Gtk::RESPONSE_CANCEL); });
  submit_.signal_clicked().connect([this] { submitPassword(); });
  actions_.pack_start(mode_, Gtk::PACK_EXPAND_WIDGET);
  actions_.pack_start(cancel_, Gtk::PACK_EXPAND_WIDGET);
  actions_.pack_start(submit_, Gtk::PACK_EXPAND_WIDGET);

  content_.set_margin_top(12);
  content_.set_margin_bottom(12);
  content_.set_margin_start(24);
  content_.set_margin_end(24);
  content_.pack_start(*emailCaption_, Gtk::PACK_SHRINK);
  content_.pack_start(email_, Gtk::PACK_SHRINK);
  content_.pack_start(*passwordCaption_, Gtk::PACK_SHRINK);
  content_.pack_start(password_, Gtk::PACK_SHRINK);
  content_.pack_start(nicknameField_, Gtk::PACK_SHRINK);
  content_.pack_start(error_, Gtk::PACK_SHRINK);
  content_.pack_start(actions_, Gtk::PACK_SHRINK);
  get_content_area()->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  content_.show_all();
  // Set only after show_all(), which would otherwise skip this box and leave its caption and entry
  // hidden for good. From here on a show_all() by the caller cannot reveal the nickname while
  // signing in.
  nicknameField_.set_no_show_all(true);
  get_action_area()->hide();

  refreshTexts();
  email_.grab_focus();
}

// A signIn() still waiting holds its own reference to the flag and reads it after the dialog is
// gone.
LoginDialog::~LoginDialog() {
  *alive_ = false;
}

void LoginDialog::toggleMode() {
  if (busy_) return;
  registering_ = !registering_;
  refreshTexts();
}

void LoginDialog::submitPassword() {
  if (busy_) return;
  const std::string email = email_.get_text();
  const std::string password = password_.get_text();
  if (const auto complaint = signInInputError(email, password)) {
    showError(error_, *complaint);
    return;
  }
  showError(error_, "");
  // Set before the request starts, so pressing Enter again meets the busy check instead of sending
  // a second one.
  setBusy(true);
  async::spawn(
      signIn(accountEmail(email), password, accountName(nickname_.get_text().raw()), registering_));
}

// The strings are taken by value because the coroutine outlives the call that started it.
async::Task<void> LoginDialog::signIn(std::string email, std::string password, std::string nickname,
                                      bool registering) {
  auto alive = alive_;
  std::exception_ptr failure;
  try {
    co_await controller_.login(std::move(email), std::move(password), std::move(nickname),
                               registering);
  } catch (...) {
    // Kept for later, so that success and failure both pass the alive check before a member is
    // touched.
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  setBusy(false);
  if (failure) {
    showError(error_, errorDisplayText(failure));
  } else if (get_visible()) {
    // Hiding does not delete the dialog; that is left to its owner.
    hide();
  }
}

void LoginDialog::on_response(int response) {
  // Closing is refused while the request runs, whichever way it is asked for.
  if (busy_) return;
  if (response == Gtk::RESPONSE_CANCEL || response == Gtk::RESPONSE_DELETE_EVENT) hide();
}

void LoginDialog::setBusy(bool busy) {
  busy_ = busy;
  refreshTexts();
}

void LoginDialog::refreshTexts() {
  set_title(registering_ ? tr("创建账号", "Create account") : tr("登录", "Sign in"));
  nicknameField_.set_visible(registering_);
  wrappingButtonText(
      mode_, registering_ ? tr("已有账号", "Already have an account") : tr("注册", "Register"));
  wrappingButtonText(cancel_, tr("取消", "Cancel"));
  // Busy outranks the mode: while registering the button reads "Register", and "Please wait…" once
  // the request runs.
  wrappingButtonText(submit_, busy_          ? tr("请稍候…", "Please wait…")
                              : registering_ ? tr("注册", "Register")
                                             : tr("登录", "Sign in"));
  mode_.set_sensitive(!busy_);
  cancel_.set_sensitive(!busy_);
  submit_.set_sensitive(!busy_);
}

}  // namespace tavirel
