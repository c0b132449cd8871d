// Holds the one dialog of a kind that a screen has open, and lets it go once it is hidden.
#pragma once

#include <gtkmm.h>

#include <memory>

namespace tavirel {

template <typename D>
class DialogSlot {
 public:
  DialogSlot() = default;
  ~DialogSlot() { reset(); }
  DialogSlot(const DialogSlot&) = delete;
  DialogSlot& operator=(const DialogSlot&) = delete;

  // The open dialog, or null once it was hidden.
  D* get() const { return dialog_.get(); }

  // Keeps `dialog` (the caller shows it) until it is hidden; one still open is hidden first.
  D& hold(std::unique_ptr<D> dialog) {
    if (dialog_) dialog_->hide();
    reset();
    dialog_ = std::move(dialog);
    hidden_ = dialog_->signal_hide().connect([this] { release(); });
    return *dialog_;
  }

  // Destroys the dialog now: only from outside its own handlers.
  void reset() {
    hidden_.disconnect();
    dialog_.reset();
  }

 private:
  void release() {
    hidden_.disconnect();
    // The dialog is usually hidden from inside its own handler: it goes once the loop is idle.
    D* closing = dialog_.release();
    Glib::signal_idle().connect_once([closing] { delete closing; });
  }

  std::unique_ptr<D> dialog_;
  sigc::connection hidden_;
};

}  // namespace tavirel
