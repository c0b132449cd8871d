// The confirmations before an account is deleted: a password account confirms with its current
// password, an account that signs in with Apple with Apple's verification.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace tavirel {

class DeleteAccountDialog : public Gtk::Dialog {
 public:
  using OnConfirm = std::function<void(std::string currentPassword)>;

  // "Delete permanently" (or Enter in the field) hands the password to `onConfirm` and closes;
  // with an empty field the dialog stays open with its error line. Shown by the caller.
  DeleteAccountDialog(Gtk::Window* parent, OnConfirm onConfirm);

  Gtk::Entry& password() { return password_; }
  Gtk::Label& error() { return error_; }

 protected:
  void on_response(int response) override;

 private:
  OnConfirm onConfirm_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label text_;
  Gtk::Entry password_;
  Gtk::Label error_;
};

class DeleteAppleAccountDialog : public Gtk::Dialog {
 public:
  // "Verify with Apple and delete" closes the dialog and calls `onConfirm`. Shown by the caller.
  DeleteAppleAccountDialog(Gtk::Window* parent, std::function<void()> onConfirm);

 protected:
  void on_response(int response) override;

 private:
  std::function<void()> onConfirm_;
  Gtk::Label text_;
};

}  // namespace tavirel
