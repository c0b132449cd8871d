// The alarm editor: type, station, time, and the rule of the chosen type (weekday chips, the
// China workday note, or the cycle's start day and days on and off). It only edits working
// values; the Alarms tab saves them.
#pragma once

#include <gtkmm.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/alarm_edits.h"
#include "app/model/station.h"
#include "app/screens/dialog_slot.h"
#include "app/screens/time_picker.h"

namespace tavirel {

class AlarmEditor : public Gtk::Dialog {
 public:
  // The working values after "Save"; none when cancelled, closed or destroyed unanswered.
  using OnClose = std::function<void(std::optional<AlarmDraft> draft)>;

  // `choices` are the stations offered, in order; `draft` names one of them. Shown by the
  // caller; it does not block.
  AlarmEditor(Gtk::Window* parent, bool editing, std::vector<Station> choices, AlarmDraft draft,
              OnClose onClose);
  ~AlarmEditor() override;

  const AlarmDraft& draft() const { return draft_; }
  // The time picker while it is open, else null.
  TimePicker* timePicker() { return timePicker_.get(); }

 protected:
  void on_response(int response) override;

 private:
  void buildTypes(Gtk::Box& content);
  void buildStation(Gtk::Box& content);
  void buildWeekdays(Gtk::Box& content);
  void buildCycle(Gtk::Box& content);
  // Shows the working values; the handlers of the controls stay quiet meanwhile.
  void refresh();
  void pickTime();

  OnClose onClose_;
  std::vector<Station> choices_;
  AlarmDraft draft_;
  bool updating_ = false;

  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box types_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::RadioButton::Group typeGroup_;
  std::array<Gtk::RadioButton*, 3> typeButtons_{};
  Gtk::ComboBoxText station_;
  Gtk::Button time_;
  Gtk::Label timeText_;
  Gtk::Box weekdays_{Gtk::ORIENTATION_HORIZONTAL, 6};
  std::array<Gtk::ToggleButton*, 7> chips_{};
  Gtk::Label workdayNote_;
  Gtk::Box cycle_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label cycleMonth_;
  Gtk::ComboBoxText startDay_;
  int startDayCount_ = 0;
  Gtk::ComboBoxText workDays_;
  Gtk::ComboBoxText restDays_;
  Gtk::Button* save_ = nullptr;
  DialogSlot<TimePicker> timePicker_;
};

}  // namespace tavirel
