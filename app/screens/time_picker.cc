/*
 * Asks for an hour and a minute in a modal dialog and reports the answer through one callback. A
 * response reads the two fields, hides the dialog and calls back; the destructor reports no time
 * if no response came first. Both take the callback out of `onClose_` before calling it, so it
 * runs at most once.
 */
#include "app/screens/time_picker.h"

#include <cstdio>
#include <utility>

#include "app/l10n/l10n.h"
#include "app/screens/widget_helpers.h"

namespace tavirel {

namespace {

// A field of two digits from 0 to `last` that wraps around and is named for assistive
// technology.
void clockField(Gtk::SpinButton& field, const char* name, int last, int value,
                const std::string& label) {
  field.set_name(name);
  field.set_range(0, last);
  field.set_increments(1, 5);
  field.set_digits(0);
  field.set_numeric(true);
  field.set_wrap(true);
  field.set_width_chars(2);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(field.gobj()), GTK_ORIENTATION_VERTICAL);
  // Set after the range, since a spin button clamps a value to the range it has at that moment.
  field.set_value(value);
  field.set_activates_default(true);
  field.get_accessible()->set_name(label);
  field.set_tooltip_text(label);
  field.signal_output().connect([&field] {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", field.get_value_as_int());
    if (field.get_text() != text) field.set_text(text);
    // True tells GTK the text is already written; otherwise its own formatting would turn 07 back
    // into 7.
    return true;
  });
}

}  // namespace

TimePicker::TimePicker(Gtk::Window* parent, AlarmClockTime initial, OnClose onClose)
    : Gtk::Dialog(tr("选择时间", "Choose time"), true), onClose_(std::move(onClose)) {
  styleDialog(*this, parent, "time-picker");

  clockField(hour_, "time-picker-hour", 23, initial.hour, tr("小时", "Hour"));
  clockField(minute_, "time-picker-minute", 59, initial.minute, tr("分钟", "Minute"));
  colon_.get_style_context()->add_class("alarm-time");
  fields_.set_halign(Gtk::ALIGN_CENTER);
  packDialogContent(*this, fields_, {&hour_, &colon_, &minute_});
  addDialogButtons(*this, "time-picker", tr("确定", "OK"), "ok");
  hour_.grab_focus();
}

TimePicker::~TimePicker() {
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(std::nullopt);
}

void TimePicker::on_response(int response) {
  std::optional<AlarmClockTime> picked;
  if (response == Gtk::RESPONSE_OK) {
    // A number still being typed counts.
    hour_.update();
    // update() also clamps typed text: 75 minutes becomes 59, so the picked time stays within the
    // clock's range.
    minute_.update();
    picked = AlarmClockTime{hour_.get_value_as_int(), minute_.get_value_as_int()};
  }
  hide();
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose(picked);
}

}  // namespace tavirel
