/*
 * Collects one proxy address and passes it on only after HttpProxy::parse has taken it. Responses
 * arrive in on_response(): a refused address leads back to the field, while the other two ends
 * hide the dialog before running the caller's callback.
 */
#include "app/screens/proxy_dialog.h"

#include "app/l10n/l10n.h"
#include "app/model/station.h"
#include "app/platform/network/http_proxy.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

ProxyDialog::ProxyDialog(Gtk::Window* parent, const std::string& address, OnSave onSave,
                         OnCancel onCancel)
    : Gtk::Dialog(tr("代理服务器配置", "Proxy server configuration"), true),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)) {
  styleDialog(*this, parent, "proxy-dialog");
  set_default_size(440, -1);

  const std::string caption =
      tr("HTTP / SOCKS4 / SOCKS5 代理地址", "HTTP / SOCKS4 / SOCKS5 proxy URL");
  caption_.set_text(caption);
  caption_.set_xalign(0);
  caption_.set_mnemonic_widget(field_);
  field_.set_name("proxy-dialog-field");
  field_.set_text(address);
  field_.set_placeholder_text("socks5://127.0.0.1:7890");
  field_.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  field_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  // Enter in the field triggers the dialog's default button, so the address need not be confirmed
  // with the mouse.
  field_.set_activates_default(true);
  field_.get_accessible()->set_name(caption);
  error_.set_name("proxy-dialog-error");
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_max_width_chars(48);
  error_.get_style_context()->add_class("error");
  // Keeps the still empty error line out of a show_all() on the dialog; on_response() shows it by
  // name.
  error_.set_no_show_all(true);
  packDialogContent(*this, content_, {&caption_, &field_, &error_});
  addDialogButtons(*this, "proxy-dialog", tr("保存", "Save"), "save");
  field_.grab_focus();
}

// The parsed proxy is thrown away: what counts is whether parse() throws.
bool ProxyDialog::acceptable(const std::string& address) {
  try {
    HttpProxy::parse(address);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ProxyDialog::on_response(int response) {
  // The window's close button and Escape also arrive here, as a response other than OK.
  if (response != Gtk::RESPONSE_OK) {
    hide();
    if (onCancel_) onCancel_();
    return;
  }
  std::string address = trimWhiteSpace(field_.get_text().raw());
  if (!acceptable(address)) {
    error_.set_text(tr("请输入不含账号密码的 HTTP、SOCKS4 或 SOCKS5 代理地址",
                       "Enter an HTTP, SOCKS4, or SOCKS5 proxy URL without a username or "
                       "password"));
    error_.show();
    field_.grab_focus();
    return;
  }
  hide();
  if (onSave_) onSave_(std::move(address));
}

}  // namespace tavirel
