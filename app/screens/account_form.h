// Building blocks the account dialogs and the account page share: captioned fields, hidden
// password fields, error lines and error-coloured buttons.
#pragma once

#include <gtkmm.h>

#include <string>

namespace tavirel {

// A managed caption for `field`, which also becomes the field's accessible name.
Gtk::Label* fieldCaption(Gtk::Widget& field, const std::string& text);

// Names `entry` and sets it up for a password: hidden, no spelling or emoji help.
void passwordField(Gtk::Entry& entry, const char* name);

// Names `label` and makes it an error line: wrapping, in the theme's error colour, hidden until
// showError gives it a text.
void errorLine(Gtk::Label& label, const char* name);
// Shows `text` in an error line; an empty text hides it.
void showError(Gtk::Label& label, const std::string& text);

// Draws the widget's text in the theme's error colour; `outlined` adds a border of that colour
// and drops the button's fill.
void errorColoured(Gtk::Widget& widget, bool outlined = false);

// Sets a button's text; the text wraps rather than widening the button.
void wrappingButtonText(Gtk::Button& button, const std::string& text);

}  // namespace tavirel
