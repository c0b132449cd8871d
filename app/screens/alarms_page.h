// The Alarms tab: the Add button, a note on when alarms ring, and one row per alarm of the
// personal state (delete button, time and station, calendar rule, on/off switch). Tapping a
// row opens the alarm editor; every change goes through the controller's `mutate`.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/async/task.h"
#include "app/screens/alarm_editor.h"
#include "app/screens/dialog_slot.h"

namespace tavirel {

class RadioHome;

class AlarmsPage : public Gtk::Box {
 public:
  explicit AlarmsPage(RadioHome& home);
  ~AlarmsPage() override;

  // Re-reads the alarms; runs on every main notification. Rows are kept and only updated
  // where they show something new.
  void refresh();

  // Opens the editor for a new alarm, or for a copy of `existing`; completes when it has
  // closed and any save has finished. Without a favourite station it only says so.
  async::Task<void> alarmDialog(std::optional<nlohmann::ordered_json> existing = {});

  // The editor while it is open, else null.
  AlarmEditor* editor() { return editor_.get(); }

 private:
  class AlarmRow;

  // Runs a change through the home screen's `act`, then re-reads the controller (a refused
  // switch goes back).
  async::Task<void> change(async::Task<void> operation);
  void retire(Gtk::Widget* row);

  RadioHome& home_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label notice_;
  Gtk::Button add_;
  Gtk::Stack content_;
  Gtk::Label empty_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  std::vector<AlarmRow*> rows_;
  std::vector<Gtk::Widget*> retired_;
  sigc::connection dropRetired_;
  DialogSlot<AlarmEditor> editor_;
};

}  // namespace tavirel
