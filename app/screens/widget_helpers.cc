/*
 * Sets up GTK widgets that the caller owns and passes by reference, keeping no state between
 * calls; a dialog is styled, filled and given its buttons by separate calls.
 */
#include "app/screens/widget_helpers.h"

#include "app/l10n/l10n.h"

namespace tavirel {

void iconButton(Gtk::Button& button, const char* name, const char* icon) {
  button.set_name(name);
  button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_valign(Gtk::ALIGN_CENTER);
}

void setTooltip(Gtk::Widget& widget, const std::string& text) {
  // Returning here also leaves the accessible name untouched, so a name set elsewhere survives
  // until the tooltip text changes.
  if (widget.get_tooltip_text() == text) return;
  widget.set_tooltip_text(text);
  widget.get_accessible()->set_name(text);
}

void setText(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    // Tests the text so far, not the position: with ", " the parts "", "a", "b" give "a, b", while
    // "a", "", "b" give "a, , b".
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

void styleDialog(Gtk::Window& dialog, Gtk::Window* parent, const char* name) {
  dialog.set_name(name);
  dialog.get_style_context()->add_class("radio-dialog");
  if (parent) dialog.set_transient_for(*parent);
  dialog.set_resizable(false);
}

void packDialogContent(Gtk::Dialog& dialog, Gtk::Box& content,
                       std::initializer_list<Gtk::Widget*> parts) {
  content.set_margin_top(12);
  content.set_margin_bottom(12);
  content.set_margin_start(24);
  content.set_margin_end(24);
  for (Gtk::Widget* part : parts) content.pack_start(*part, Gtk::PACK_SHRINK);
  dialog.get_content_area()->pack_start(content, Gtk::PACK_EXPAND_WIDGET);
  // GTK 3 widgets start hidden, so without this the dialog would open with an empty body.
  content.show_all();
}

void addDialogButtons(Gtk::Dialog& dialog, const std::string& name, const std::string& confirm,
                      const char* confirmName) {
  dialog.add_button(tr("取消", "Cancel"), Gtk::RESPONSE_CANCEL)->set_name(name + "-cancel");
  dialog.add_button(confirm, Gtk::RESPONSE_OK)->set_name(name + "-" + confirmName);
  // Must follow the add_button calls, since GTK looks for the response among buttons already
  // present.
  dialog.set_default_response(Gtk::RESPONSE_OK);
}

}  // namespace tavirel
