/*
 * Builds a modal question with three buttons and turns the pressed button's response id into a
 * call of the stored callback. The dialog only hides itself, so its owner decides when it is
 * destroyed.
 */
#include "app/screens/conflict_dialog.h"

#include "app/l10n/l10n.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

ConflictDialog::ConflictDialog(Gtk::Window* parent, std::function<void(bool keepLocal)> onChoice)
    : Gtk::Dialog(tr("解决同步冲突", "Resolve sync conflict"), true),
      onChoice_(std::move(onChoice)) {
  styleDialog(*this, parent, "conflict-dialog");

  text_.set_name("conflict-dialog-text");
  text_.set_text(
      tr("本机和云端都有修改。使用云端会放弃本机待同步修改；保留本机会用本机完整配置替换当前"
         "云端配置。请明确选择。",
         "Both this device and the cloud have changes. Choose which version to keep."));
  text_.set_xalign(0);
  text_.set_line_wrap(true);
  text_.set_max_width_chars(48);
  text_.set_margin_top(12);
  text_.set_margin_bottom(12);
  text_.set_margin_start(24);
  text_.set_margin_end(24);
  get_content_area()->pack_start(text_, Gtk::PACK_EXPAND_WIDGET);
  text_.show();

  add_button(tr("稍后", "Later"), Gtk::RESPONSE_CANCEL)->set_name("conflict-later");
  add_button(tr("使用云端", "Use cloud"), kUseCloud)->set_name("conflict-use-cloud");
  auto* keep = add_button(tr("保留本机", "Keep this device"), kKeepLocal);
  keep->set_name("conflict-keep-local");
  keep->get_style_context()->add_class("suggested-action");
}

// GTK's own response ids are negative while the two choices are 1 and 2. "Later" and a window
// close (the delete-event id) therefore match neither test below and end after the hide.
void ConflictDialog::on_response(int response) {
  hide();
  if (!onChoice_) return;
  if (response == kUseCloud) onChoice_(false);
  if (response == kKeepLocal) onChoice_(true);
}

}  // namespace tavirel
