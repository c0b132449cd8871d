// Small helpers the screens share for their buttons, texts and dialogs.
#pragma once

#include <gtkmm.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tavirel {

// A flat toolbar-sized icon button named by its identifying key.
void iconButton(Gtk::Button& button, const char* name, const char* icon);

// Sets the tooltip and the accessible name together (the tooltip is the button's text);
// nothing happens when it is already shown.
void setTooltip(Gtk::Widget& widget, const std::string& text);

// Shows the text on the label; a label already showing it is left alone, so a refresh that
// changes nothing costs no new layout.
void setText(Gtk::Label& label, const std::string& text);

// The parts with `separator` between them.
std::string joined(const std::vector<std::string>& parts, const char* separator);

// Gives a dialog the program's look: its name, the "radio-dialog" style, the window it belongs
// to (when there is one) and a size the user does not change.
void styleDialog(Gtk::Window& dialog, Gtk::Window* parent, const char* name);

// Puts `content` in the dialog with the dialogs' margins, holding `parts` in this order.
void packDialogContent(Gtk::Dialog& dialog, Gtk::Box& content,
                       std::initializer_list<Gtk::Widget*> parts);

// Cancel and the button that confirms (`confirm`, the default response), named
// "<name>-cancel" and "<name>-<confirmName>".
void addDialogButtons(Gtk::Dialog& dialog, const std::string& name, const std::string& confirm,
                      const char* confirmName);

}  // namespace tavirel
