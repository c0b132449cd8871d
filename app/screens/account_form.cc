/*
 * Sets up labels, entries and buttons so that the account forms look and behave alike. An error
 * line is prepared once by errorLine and from then on driven by showError, where the text alone
 * decides whether it is visible. The error colour comes from one shared style provider, attached
 * to each widget that needs it.
 */
#include "app/screens/account_form.h"

namespace tavirel {

namespace {

// One provider for every widget drawn in the error colour; a widget's own provider reaches
// only that widget, and its label child takes the colour over.
Glib::RefPtr<Gtk::CssProvider> errorStyle() {
  // Built on first use and kept for the life of the program. If the style fails to load, the
  // warning is logged and the provider is still returned, so callers need no check.
  static Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto made = Gtk::CssProvider::create();
    try {
      made->load_from_data(
          ".account-error { color: @error_color; }\n"
          ".account-outlined { border: 1px solid @error_color; background-image: none;"
          " background-color: transparent; box-shadow: none; }\n");
    } catch (const Glib::Error& e) {
      g_warning("Account form style could not be loaded: %s", e.what().c_str());
    }
    return made;
  }();
  return provider;
}

}  // namespace

Gtk::Label* fieldCaption(Gtk::Widget& field, const std::string& text) {
  auto* caption = Gtk::manage(new Gtk::Label(text));
  caption->set_xalign(0);
  caption->set_line_wrap(true);
  caption->set_mnemonic_widget(field);
  caption->get_style_context()->add_class("secondary-text");
  field.get_accessible()->set_name(text);
  return caption;
}

void passwordField(Gtk::Entry& entry, const char* name) {
  entry.set_name(name);
  entry.set_visibility(false);
  entry.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
}

void errorLine(Gtk::Label& label, const char* name) {
  label.set_name(name);
  label.set_xalign(0);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_max_width_chars(40);
  // Without this, a show_all on the surrounding container would reveal the line while it is still
  // empty.
  label.set_no_show_all(true);
  label.hide();
  errorColoured(label);
}

void showError(Gtk::Label& label, const std::string& text) {
  label.set_text(text);
  label.set_visible(!text.empty());
}

void errorColoured(Gtk::Widget& widget, bool outlined) {
  auto style = widget.get_style_context();
  style->add_provider(errorStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  style->add_class("account-error");
  if (outlined) style->add_class("account-outlined");
}

void wrappingButtonText(Gtk::Button& button, const std::string& text) {
  if (button.get_label() == text) return;
  // Setting the text gives the button a new label child.
  button.set_label(text);
  if (auto* label = dynamic_cast<Gtk::Label*>(button.get_child())) {
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    // A limit of one character keeps the label's natural width tiny, so the container decides the
    // button's width and the text wraps within it.
    label->set_max_width_chars(1);
  }
}

}  // namespace tavirel
