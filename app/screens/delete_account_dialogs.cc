/*
 * Two modal dialogs ask for a last confirmation and pass it on through a callback; neither deletes
 * an account itself. Their constructors fill the content area and add the buttons, after which a
 * button press, Escape or a window close ends up in on_response. The password dialog checks its
 * field there and may stay open, while the Apple one hides on every response. In both, the hide
 * comes before the callback, so the dialog is already off screen when the callback runs.
 */
#include "app/screens/delete_account_dialogs.h"

#include "app/l10n/l10n.h"
#include "app/screens/account_form.h"

namespace tavirel {

namespace {

void setUp(Gtk::Dialog& dialog, const char* name, Gtk::Window* parent) {
  dialog.set_name(name);
  dialog.get_style_context()->add_class("radio-dialog");
  // Without a parent the dialog is still modal, but the window manager has no window to keep it
  // above.
  if (parent) dialog.set_transient_for(*parent);
  dialog.set_resizable(false);
}

void explanation(Gtk::Label& label, const char* name, const std::string& text) {
  label.set_name(name);
  label.set_text(text);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_max_width_chars(48);
}

void margins(Gtk::Widget& widget) {
  widget.set_margin_top(12);
  widget.set_margin_bottom(12);
  widget.set_margin_start(24);
  widget.set_margin_end(24);
}

std::string title() {
  return tr("永久删除账号", "Permanently delete account");
}

}  // namespace

DeleteAccountDialog::DeleteAccountDialog(Gtk::Window* parent, OnConfirm onConfirm)
    : Gtk::Dialog(title(), true), onConfirm_(std::move(onConfirm)) {
  setUp(*this, "delete-account-dialog", parent);
  explanation(
      text_, "delete-account-dialog-text",
      tr("删除后，云端收藏、最近播放、闹钟、收藏分组及所有会话都无法恢复。本机录音不会被删除。",
         "Your cloud favorites, recent plays, alarms, favorite groups, and all sessions "
         "will be permanently deleted. Recordings on this device will remain."));
  passwordField(password_, "delete-account-password");
  // Enter sends the same response as the confirm button, so the check for an empty field in
  // on_response covers both ways.
  password_.signal_activate().connect([this] { response(Gtk::RESPONSE_ACCEPT); });
  errorLine(error_, "delete-account-error");

  margins(content_);
  content_.pack_start(text_, Gtk::PACK_SHRINK);
  content_.pack_start(*fieldCaption(password_, tr("当前密码", "Current password")),
                      Gtk::PACK_SHRINK);
  content_.pack_start(password_, Gtk::PACK_SHRINK);
  content_.pack_start(error_, Gtk::PACK_SHRINK);
  get_content_area()->pack_start(content_, Gtk::PACK_EXPAND_WIDGET);
  content_.show_all();

  add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name("cancel-delete-account");
  auto* confirm = add_button(tr("永久删除", "Delete permanently"), Gtk::RESPONSE_ACCEPT);
  confirm->set_name("confirm-delete-account");
  errorColoured(*confirm);
  // This looks the button up among those already added, so it has to follow add_button.
  set_default_response(Gtk::RESPONSE_ACCEPT);
  password_.grab_focus();
}

void DeleteAccountDialog::on_response(int response) {
  // Cancel, Escape and closing the window all arrive with another id and leave without the field
  // being read.
  if (response != Gtk::RESPONSE_ACCEPT) {
    hide();
    return;
  }
  std::string password = password_.get_text();
  if (password.empty()) {
    showError(error_, tr("请输入当前密码", "Enter your current password"));
    password_.grab_focus();
    // A response does not close a GTK dialog by itself: returning before hide() is what keeps this
    // one open for another try.
    return;
  }
  hide();
  if (onConfirm_) onConfirm_(std::move(password));
}

DeleteAppleAccountDialog::DeleteAppleAccountDialog(Gtk::Window* parent,
                                                   std::function<void()> onConfirm)
    : Gtk::Dialog(title(), true), onConfirm_(std::move(onConfirm)) {
  setUp(*this, "delete-apple-account-dialog", parent);
  explanation(
      text_, "delete-apple-account-dialog-text",
      tr("删除后，云端收藏、最近播放、闹钟、收藏分组及所有会话都无法恢复。继续后需要再次通过 "
         "Apple 验证身份。",
         "Your cloud favorites, recent plays, alarms, favorite groups, and all sessions "
         "will be permanently deleted. You will need to authenticate with Apple again."));
  margins(text_);
  get_content_area()->pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  text_.show();

  add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name("cancel-delete-apple-account");
  auto* confirm =
      add_button(tr("通过 Apple 验证并删除", "Verify with Apple and delete"), Gtk::RESPONSE_ACCEPT);
  confirm->set_name("confirm-delete-apple-account");
  errorColoured(*confirm);
  // There is nothing to type first here, so the default is Cancel: Enter pressed right after
  // opening does not start the deletion.
  set_default_response(Gtk::RESPONSE_CANCEL);
}

void DeleteAppleAccountDialog::on_response(int response) {
  hide();
  if (response == Gtk::RESPONSE_ACCEPT && onConfirm_) onConfirm_();
}

}  // namespace tavirel
