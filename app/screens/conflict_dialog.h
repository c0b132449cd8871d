// The choice between this device's personal settings and the cloud's after both changed.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace tavirel {

class ConflictDialog : public Gtk::Dialog {
 public:
  // "Use cloud" calls `onChoice(false)`, "Keep this device" `onChoice(true)`; "Later" and
  // closing the window choose nothing. Shown by the caller.
  ConflictDialog(Gtk::Window* parent, std::function<void(bool keepLocal)> onChoice);

 protected:
  void on_response(int response) override;

 private:
  static constexpr int kUseCloud = 1;
  static constexpr int kKeepLocal = 2;

  std::function<void(bool keepLocal)> onChoice_;
  Gtk::Label text_;
};

}  // namespace tavirel
