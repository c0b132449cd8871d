// The account page: e-mail, name and password of the signed-in account, and deleting it.
// RadioHome pushes it over its content (openAccountPage) and pops it with the back button or
// once a change went through.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/model/account_input.h"
#include "app/platform/async/task.h"
#include "app/screens/dialog_slot.h"

namespace tavirel {

class RadioHome;

class AccountEditPage : public Gtk::Box {
 public:
  // Starts from the signed-in account's e-mail and name.
  explicit AccountEditPage(RadioHome& home);
  ~AccountEditPage() override;

  // Sends what changed and closes the page once it went through; nothing changed closes it at
  // once. A complaint or refusal stays on the page as its error line.
  void save();
  // Asks for the confirmation that fits the account, then deletes it.
  void deleteAccount();

  bool busy() const { return busy_; }
  // The open delete confirmation, or null.
  Gtk::Dialog* deleteDialog() { return deleteDialog_.get(); }
  Gtk::Label& error() { return error_; }

  // The page is done: the back button, or a change or deletion that went through.
  sigc::signal<void>& signalBack() { return back_; }

 private:
  void buildForm();
  void buildDeletion();
  // Runs a profile change or a deletion with the page busy.
  void startRequest(async::Task<void> operation);
  async::Task<void> finishRequest(async::Task<void> operation);
  void setBusy(bool busy);

  RadioHome& home_;
  const bool passwordAccount_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button backButton_;
  Gtk::Label title_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  // The account card.
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Entry email_;
  Gtk::Label emailNote_;
  Gtk::Entry name_;
  Gtk::Entry currentPassword_;
  Gtk::Label currentPasswordNote_;
  Gtk::Entry newPassword_;
  Gtk::Entry confirmPassword_;
  Gtk::Label error_;
  Gtk::Button save_;
  // The deletion card.
  Gtk::Box deletion_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label deletionTitle_;
  Gtk::Label deletionText_;
  Gtk::Button delete_;

  DialogSlot<Gtk::Dialog> deleteDialog_;
  sigc::signal<void> back_;
};

}  // namespace tavirel
