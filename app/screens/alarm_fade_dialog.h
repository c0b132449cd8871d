// The dialog that sets the wake-up volume ramp: starting and ending volume and the interval
// between steps of 10%.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>

#include "app/model/alarm_edits.h"

namespace tavirel {

class AlarmFadeDialog : public Gtk::Dialog {
 public:
  // The values after "Save"; none when cancelled, closed or destroyed unanswered.
  using OnClose = std::function<void(std::optional<AlarmFadeSettings> values)>;

  // Starts from `values` brought within the ramp's bounds. Shown by the caller; it does not
  // block.
  AlarmFadeDialog(Gtk::Window* parent, AlarmFadeSettings values, OnClose onClose);
  ~AlarmFadeDialog() override;

  const AlarmFadeSettings& values() const { return values_; }
  Gtk::Scale& start() { return start_; }
  Gtk::Scale& end() { return end_; }
  Gtk::Scale& seconds() { return seconds_; }

 protected:
  void on_response(int response) override;

 private:
  // Puts a slider with its label in the content, both named after `key`.
  void addSlider(Gtk::Label& label, Gtk::Scale& scale, const char* key, double from, double to);
  // Shows the working values; the sliders' handlers stay quiet meanwhile.
  void refresh();

  OnClose onClose_;
  AlarmFadeSettings values_;
  bool updating_ = false;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Label startText_;
  Gtk::Scale start_;
  Gtk::Label endText_;
  Gtk::Scale end_;
  Gtk::Label secondsText_;
  Gtk::Scale seconds_;
};

}  // namespace tavirel
