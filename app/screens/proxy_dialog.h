// The dialog that edits the address of the stream proxy.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace tavirel {

class ProxyDialog : public Gtk::Dialog {
 public:
  using OnSave = std::function<void(std::string address)>;
  using OnCancel = std::function<void()>;

  // Starts with `address` in the field. "Save" hands the trimmed address to `onSave` once it is
  // acceptable and keeps the dialog open with an error line otherwise; closing it any other
  // way calls `onCancel`. Shown by the caller; it does not block.
  ProxyDialog(Gtk::Window* parent, const std::string& address, OnSave onSave, OnCancel onCancel);

  // An HTTP, SOCKS4 or SOCKS5 address with a host and without credentials, query or fragment.
  static bool acceptable(const std::string& address);

  Gtk::Entry& field() { return field_; }
  Gtk::Label& error() { return error_; }

 protected:
  void on_response(int response) override;

 private:
  OnSave onSave_;
  OnCancel onCancel_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label caption_;
  Gtk::Entry field_;
  Gtk::Label error_;
};

}  // namespace tavirel
