#include "app/screens/widget_helpers.h"

namespace tavirel {

void iconButton(Gtk::Button& button, const char* name, const char* icon) {
  button.set_name(name);
  button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
  button.set_relief(Gtk::RELIEF_NONE);
  button.set_valign(Gtk::ALIGN_CENTER);
}

void setTooltip(Gtk::Widget& widget, const std::string& text) {
  if (widget.get_tooltip_text() == text) return;
  widget.set_tooltip_text(text);
  widget.get_accessible()->set_name(text);
}

}  // namespace tavirel
