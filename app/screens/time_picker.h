// A small dialog that picks a clock time: hour and minute fields that wrap around and take
// typed numbers. GTK 3 has no time picker of its own.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "app/model/alarm_rules.h"

namespace tavirel {

class TimePicker : public Gtk::Dialog {
 public:
  // The picked time after "OK"; none when cancelled, closed, or destroyed unanswered.
  using OnClose = std::function<void(std::optional<AlarmClockTime> time)>;

  // Starts at `initial`. Shown by the caller; it does not block.
  TimePicker(Gtk::Window* parent, AlarmClockTime initial, OnClose onClose);
  ~TimePicker() override;

  Gtk::SpinButton& hour() { return hour_; }
  Gtk::SpinButton& minute() { return minute_; }

 protected:
  void on_response(int response) override;

 private:
  OnClose onClose_;
  Gtk::Box fields_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::SpinButton hour_;
  Gtk::Label colon_{":"};
  Gtk::SpinButton minute_;
};

}  // namespace tavirel
