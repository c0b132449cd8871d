// Small helpers the screens share for their buttons and texts.
#pragma once

#include <gtkmm.h>

#include <string>

namespace tavirel {

// A flat toolbar-sized icon button named by its identifying key.
void iconButton(Gtk::Button& button, const char* name, const char* icon);

// Sets the tooltip and the accessible name together (the tooltip is the button's text);
// nothing happens when it is already shown.
void setTooltip(Gtk::Widget& widget, const std::string& text);

}  // namespace tavirel
