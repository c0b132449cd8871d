// The sign-in dialog: e-mail and password, and a nickname when registering. It signs in (or
// registers) through the controller and closes once that succeeded; a refusal stays in the
// dialog as its error line.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/controller/controller.h"
#include "app/platform/async/task.h"

namespace tavirel {

class LoginDialog : public Gtk::Dialog {
 public:
  static constexpr int kWidth = 350;

  // Shown by the caller; it does not block.
  LoginDialog(Gtk::Window* parent, RadioController& controller, bool registering = false);
  ~LoginDialog() override;

  bool registering() const { return registering_; }
  bool busy() const { return busy_; }

  // Switches between signing in and registering; what was typed and the error stay.
  void toggleMode();
  // Checks the form, then signs in or registers; nothing while busy.
  void submitPassword();

  Gtk::Entry& email() { return email_; }
  Gtk::Entry& password() { return password_; }
  Gtk::Entry& nickname() { return nickname_; }
  Gtk::Label& error() { return error_; }

 protected:
  void on_response(int response) override;

 private:
  async::Task<void> signIn(std::string email, std::string password, std::string nickname,
                           bool registering);
  void setBusy(bool busy);
  void refreshTexts();

  RadioController& controller_;
  bool registering_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label* emailCaption_ = nullptr;
  Gtk::Entry email_;
  Gtk::Label* passwordCaption_ = nullptr;
  Gtk::Entry password_;
  Gtk::Box nicknameField_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Entry nickname_;
  Gtk::Label error_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button mode_;
  Gtk::Button cancel_;
  Gtk::Button submit_;
};

}  // namespace tavirel
